// Following a voice in the prompter window: generated speech of the first two paragraphs played
// into a private sound server, heard by the system recogniser, and the highlight and the view
// moving with it, never into the third paragraph; stopping leaves the microphone free; silence
// points the reader to the microphone setting. The reader says something of their own between the
// paragraphs, with a word of the third paragraph in it, which moves nothing.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { App, sleep, until } from "./driver";
import { click, deep, homeWithScripts, viewState, withSettings, type ViewState } from "./prompter-page";
import { SoundServer } from "./sound-server";

const paragraphs = [
  "Good morning and welcome to the garden show. Today we plant tomatoes in the sunny corner.",
  "First we dig a deep hole and add some compost. Then we water the young plants every evening.",
  "Next week we talk about roses and apple trees.",
];
const adLib = "Sorry, my neighbour just walked past with her roses.";
const wordsIn = (text: string) => text.split(/\s+/).filter(Boolean).length;
const firstOf3 = wordsIn(paragraphs[0]!) + wordsIn(paragraphs[1]!);
const lastSentenceOf2 = firstOf3 - wordsIn("Then we water the young plants every evening.");

describe("voice following in the prompter window", () => {
  let sound: SoundServer;
  let app: App;

  beforeAll(async () => {
    sound = await SoundServer.start();
    app = await App.start({
      home: homeWithScripts({ "Garden.txt": paragraphs.join("\n\n") }),
      env: { PULSE_SERVER: sound.server },
    });
    await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
    await withSettings(app, { prompterWindow: true });
    await app.useWindow("prompter");
    await until("the script in the prompter", () => app.run<boolean>(`${deep} return panel()?.wordCount > 0;`), 15000, 100);
  }, 180000);
  afterAll(async () => {
    await app?.stop();
    sound?.stop();
  });

  it("moves the highlight and the view through what was read, and frees the microphone on stop", async () => {
    const wav = sound.speech([paragraphs[0], adLib, paragraphs[1]].join(" "));
    // Other parts of the program (the recorder's preview in main) may hold the microphone too.
    const others = sound.recordings();
    await click(app, "Start listening");
    await until("listening", async () => (await viewState(app)).status.startsWith("Listening."), 20000, 100);

    const seen: ViewState[] = [];
    const played = sound.play(wav);
    let done = false;
    void played.then(() => (done = true));
    while (!done) {
      seen.push(await viewState(app));
      await sleep(100);
    }
    // The last words are heard a little after the sound ends, later on a busy computer: wait for
    // the prompter to reach them, then watch a while longer that it doesn't run on past them.
    const reached = Math.max(lastSentenceOf2, Math.ceil(firstOf3 * 0.8) - 1);
    await until("the prompter at the last sentence heard", async () => {
      const now = await viewState(app);
      seen.push(now);
      return now.index >= reached;
    }, 20000, 100).catch(() => undefined);
    const watch = performance.now() + 2000;
    while (performance.now() < watch) {
      seen.push(await viewState(app));
      await sleep(100);
    }
    const indexes = seen.map((s) => s.index);
    const last = indexes.at(-1)!;
    // On failure: what the recogniser was heard saying, in order, with where the highlight was.
    const heard = [...new Set(seen.map((s) => `${s.index} ${s.status}`))].join("\n");
    expect(Math.max(...indexes), heard).toBeLessThan(firstOf3);
    expect(last).toBeGreaterThanOrEqual(lastSentenceOf2);
    expect(last).toBeGreaterThanOrEqual(Math.ceil(firstOf3 * 0.8) - 1);
    expect(indexes.some((i) => i > 0 && i < lastSentenceOf2)).toBe(true);
    expect(seen.at(-1)!.scrollTop).toBeGreaterThan(seen[0]!.scrollTop);
    expect(seen.some((s) => /^Heard: “.+”$/.test(s.status))).toBe(true);

    // One microphone stream of its own while listening (a restart may hold the old one a moment longer).
    await until("one recording client of its own", async () => sound.recordings() === others + 1, 10000, 100);
    await click(app, "Stop listening");
    await until("its recording client gone", async () => sound.recordings() === others, 10000, 100);
  }, 240000);

  it("names the microphone setting after 6 s of silence", async () => {
    await click(app, "Start listening");
    await until("listening", async () => (await viewState(app)).status.startsWith("Listening."), 20000, 100);
    const status = await until(
      "the hint",
      async () => {
        const s = (await viewState(app)).status;
        return s.startsWith("Not hearing anything yet.") && s;
      },
      10000,
      200,
    );
    expect(status).toContain("Settings › Prompter");
    await click(app, "Stop listening");
  }, 180000);
});
