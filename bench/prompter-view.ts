// The prompter's view in the real program. Run under a display (or `xvfb-run -a`):
//   npx tsx bench/prompter-view.ts [--quick]
// Prints:
// - stepping the highlight word by word through a 500-word script (the anchor) and a 20,000-word
//   script: time from the change to the frame that shows it, median and p99;
// - voice lag: a reading spoken word by word into a private sound server, so each word's end in
//   the sound is known; time from a word's end to the first partial result holding it, and to its
//   highlight, median over the words; the share the page adds.
// --quick uses 500 and 2,000 words, fewer steps and a short reading.
// On a virtual display WebKit's DMA-BUF renderer draws about one frame a second, which would hide
// the page's own cost; the program runs with WebKit's shared-memory renderer here unless --dmabuf.
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { App, until } from "../tests/e2e/driver";
import { deep, homeWithScripts, listenNoting, withSettings } from "../tests/e2e/prompter-page";
import { SoundServer } from "../tests/e2e/sound-server";

const quick = process.argv.includes("--quick");
const vocabulary =
  "the garden river morning window yellow market simple story people happy water evening little number follow country mountain letter bright".split(" ");

function script(words: number): string {
  const paragraphs: string[] = [];
  for (let i = 0; i < words; i += 50) {
    const chunk = [];
    for (let j = i; j < Math.min(words, i + 50); j++) chunk.push(vocabulary[(j * 7 + Math.floor(j / 20)) % vocabulary.length]);
    paragraphs.push(chunk.join(" ") + ".");
  }
  return paragraphs.join("\n\n");
}

const quantile = (sorted: number[], q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
const median = (values: number[]) => quantile([...values].sort((a, b) => a - b), 0.5);

const small = 500;
const large = quick ? 2000 : 20000;
const steps = quick ? 40 : 1000;
const dmabuf = process.argv.includes("--dmabuf");
const reading = quick
  ? "good morning and welcome to the garden"
  : "good morning and welcome to the garden show today we plant tomatoes in the sunny corner first we dig a deep hole and add some compost";

const sound = await SoundServer.start();
const app = await App.start({
  home: homeWithScripts({ "A small.txt": script(small), "B large.txt": script(large), "C reading.txt": reading }),
  env: { PULSE_SERVER: sound.server, ...(dmabuf ? {} : { WEBKIT_DISABLE_DMABUF_RENDERER: "1" }) },
});
console.log(`renderer: ${dmabuf ? "DMA-BUF" : "shared memory"}`);
try {
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 20000);

  async function stepTimes(path: string, words: number): Promise<[number[], number[]]> {
    await withSettings(app, {}, { scriptPath: `Scripts/${path}`, mode: "timed" });
    await until(`${path} loaded`, () => app.run<boolean>(`${deep} return panel()?.wordCount === args[0];`, words), 30000, 100);
    const count = Math.min(steps, words - 40);
    const from = Math.max(0, Math.floor(words / 2) - steps / 2 - 20);
    const frames: number[] = [];
    const work: number[] = [];
    // In batches, so no one script runs long enough for the driver to give up on it.
    for (let done = 0; done < count + 20; done += 100) {
      const [f, w] = await app.run<[number[], number[]]>(
        `${deep}
        const p = panel();
        const [first, last] = args;
        const shown = () => new Promise((resolve) => requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(performance.now());
          channel.port2.postMessage(0);
        }));
        const frames = [], work = [];
        for (let i = first; i < last; i++) {
          const t0 = performance.now();
          p.jump(i);
          await p.updateComplete;
          await view().updateComplete;
          work.push(performance.now() - t0);
          frames.push((await shown()) - t0);
        }
        return [frames, work];`,
        from + done,
        from + Math.min(done + 100, count + 20),
      );
      // The first 20 steps warm the page up and are not counted.
      const skip = Math.max(0, 20 - done);
      frames.push(...f.slice(skip));
      work.push(...w.slice(skip));
    }
    return [frames, work];
  }

  const figures: Record<string, string> = {};
  const [anchorFrames, anchorWork] = await stepTimes("A small.txt", small);
  const [bigFrames, bigWork] = await stepTimes("B large.txt", large);
  const anchor = anchorFrames.sort((a, b) => a - b);
  const big = bigFrames.sort((a, b) => a - b);
  figures[`page work per step ${small} words median ms`] = median(anchorWork).toFixed(2);
  figures[`page work per step ${large} words median ms`] = median(bigWork).toFixed(2);
  figures[`page work per step ${large} words p99 ms`] = quantile(bigWork.sort((a, b) => a - b), 0.99).toFixed(2);
  figures[`step ${small} words median ms (anchor)`] = quantile(anchor, 0.5).toFixed(2);
  figures[`step ${small} words p99 ms`] = quantile(anchor, 0.99).toFixed(2);
  figures[`step ${large} words median ms`] = quantile(big, 0.5).toFixed(2);
  figures[`step ${large} words p99 ms`] = quantile(big, 0.99).toFixed(2);
  figures[`step ${large}/${small} median ratio`] = (quantile(big, 0.5) / quantile(anchor, 0.5)).toFixed(2);

  // Voice lag: each word spoken alone and joined with a short gap, so its end is known.
  const words = reading.split(" ");
  const ends: number[] = [];
  const parts: string[] = [];
  let offset = 0.5;
  for (const [i, word] of words.entries()) {
    const wav = join(sound.dir, `w${i}.wav`);
    spawnSync("espeak-ng", ["-s", "140", "-w", join(sound.dir, `r${i}.wav`), word]);
    spawnSync("sox", [join(sound.dir, `r${i}.wav`), "-r", "16000", "-c", "1", wav, "silence", "1", "0.01", "0.5%", "reverse", "silence", "1", "0.01", "0.5%", "reverse", "pad", "0", "0.12"]);
    const seconds = Number(spawnSync("soxi", ["-D", wav], { encoding: "utf8" }).stdout.trim());
    parts.push(wav);
    offset += seconds;
    ends.push(offset - 0.12);
  }
  const joined = join(sound.dir, "reading.wav");
  spawnSync("sox", [...parts, joined, "pad", "0.5", "1.5"]);

  await withSettings(app, {}, { scriptPath: "Scripts/C reading.txt", mode: "voice" });
  await until("the reading loaded", () => app.run<boolean>(`${deep} return panel()?.wordCount === args[0];`, words.length), 30000, 100);
  const noted = await listenNoting(app);
  const startedAt = await sound.playHeard(joined);
  await new Promise((r) => setTimeout(r, 2500));
  const lag = await noted();
  const heardLags: number[] = [];
  const shownLags: number[] = [];
  // A word counts as heard once the recogniser's text holds it as often as the reading has so far,
  // so words it misheard never count and early noise doesn't make a word look heard.
  const norm = (text: string) => text.toLowerCase().split(/[^a-z']+/).filter(Boolean);
  for (const [k, end] of ends.entries()) {
    const endAt = startedAt + end * 1000;
    const word = words[k]!;
    const times = words.slice(0, k + 1).filter((w) => w === word).length;
    const partial = lag.heard.find(([, text]) => norm(text).filter((w) => w === word).length >= times);
    const shown = lag.shown.find(([, pos]) => pos >= k);
    if (partial && shown) {
      heardLags.push(partial[0] - endAt);
      shownLags.push(shown[0] - endAt);
    }
  }
  figures["voice words measured"] = `${heardLags.length}/${words.length}`;
  if (heardLags.length) {
    const heard = median(heardLags);
    const shown = median(shownLags);
    figures["word end to first partial median ms (anchor)"] = heard.toFixed(0);
    figures["word end to highlight median ms"] = shown.toFixed(0);
    figures["page's added share"] = `${(((shown - heard) / Math.max(1, Math.abs(heard))) * 100).toFixed(1)} %`;
  }
  for (const [name, value] of Object.entries(figures)) console.log(`${name}: ${value}`);
} finally {
  await app.stop();
  sound.stop();
}
