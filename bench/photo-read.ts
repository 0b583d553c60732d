// Reading a photographed page in the program's webview against Debian's tesseract. Run under a
// display (or `xvfb-run -a`):
//   npx tsx bench/photo-read.ts [--quick]
// A 4000 × 3000 photo of a printed page is read through the script screen's photo dialog, with
// the language data already stored (a first read downloads it): time from "Read the page" until
// the text is in the editor, preparation and recognition together. The anchor is Debian's
// `tesseract` on the same page prepared the same way (3200 × 2400, grey, levels stretched), with
// the same language data, LSTM only, OMP_THREAD_LIMIT=1. Goal: at most 3 times the anchor.
// The data is served from loopback as velmora-cloud serves its models folder.
// --quick reads a 2000 × 1500 photo once.
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { App, root, until } from "../tests/e2e/driver";
import { renderPage } from "../tests/e2e/photo-pages";
import { answerFileChooser, ScriptPage } from "../tests/e2e/script-page";
import { median } from "./support/measure";

const quick = process.argv.includes("--quick");
const [width, height] = quick ? [2000, 1500] : [4000, 3000];
const runs = quick ? 1 : 3;
const work = mkdtempSync(join(tmpdir(), "velmora-photo-bench-"));
const data = join(root, "node_modules/@tesseract.js-data/eng/4.0.0_best_int/eng.traineddata.gz");
const served = join(work, "models/npm/@tesseract.js-data/eng@1.0.0/4.0.0_best_int/eng.traineddata.gz");
mkdirSync(dirname(served), { recursive: true });
copyFileSync(data, served);

const text = [
  "Good evening and welcome to the garden show. Tonight we plant tomatoes in the sunny corner of the yard, where the soil is warm and the light stays long into the evening.",
  "First we dig a deep hole and mix in some compost, then we water the young plants every morning until they are strong enough to stand on their own through the summer.",
  "Next week we will talk about apples, pears and the long winter ahead, and how to keep the old trees healthy when the frost comes early.",
];
const photo = join(work, "page.jpg");
renderPage(photo, text, { width, height });

// The anchor: the same preparation by ImageMagick, then Debian's tesseract with the same data.
const prepared = join(work, "prepared.png");
const scale = Math.min(1, 3200 / Math.max(width, height), Math.sqrt(9_000_000 / (width * height)));
spawnSync("convert", [photo, "-resize", `${Math.round(width * scale)}x${Math.round(height * scale)}!`, "-colorspace", "Gray", "-contrast-stretch", "1%x1%", prepared]);
const tessdata = join(work, "tessdata");
mkdirSync(tessdata, { recursive: true });
writeFileSync(join(tessdata, "eng.traineddata"), spawnSync("gunzip", ["-c", data], { maxBuffer: 1 << 26 }).stdout);
const anchors: number[] = [];
for (let i = 0; i < runs; i++) {
  const start = performance.now();
  const done = spawnSync("tesseract", [prepared, "-", "--oem", "1", "-l", "eng", "--tessdata-dir", tessdata], { env: { ...process.env, OMP_THREAD_LIMIT: "1" }, encoding: "utf8" });
  if (done.status !== 0) throw new Error(`tesseract failed: ${done.stderr}`);
  anchors.push(performance.now() - start);
}

const server = createServer((request, response) => {
  const file = join(work, decodeURIComponent((request.url ?? "/").split("?")[0]!));
  response.setHeader("Access-Control-Allow-Origin", "*");
  if (!file.startsWith(work) || !existsSync(file)) {
    response.writeHead(404).end();
    return;
  }
  const bytes = readFileSync(file);
  response.writeHead(200, { "Content-Length": String(bytes.length) }).end(bytes);
});
await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
const app = await App.start({ env: { VELMORA_TEST_CLOUD: `http://127.0.0.1:${(server.address() as AddressInfo).port}` } });
const reads: number[] = [];
try {
  const screen = new ScriptPage(app);
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60000);
  await app.run(`localStorage.setItem("speech.language", "en-US");`);
  const library = join(app.home, "data/com.nordquill.velmora/library");
  mkdirSync(join(library, "Scripts"), { recursive: true });
  writeFileSync(join(library, "Scripts/Bench.txt"), "");
  await until("the library sidebar", () => screen.run<boolean>(`return !!deep(document, "velmora-library-browser");`), 30000);
  await app.invoke("plugin:event|emit", { event: "bridge:library-changed", payload: { from: "bench", payload: null } });
  await screen.pickScript("Scripts/Bench.txt");
  await screen.until("the script", (s) => s.title === "Bench");
  // The first read downloads and stores the data; the timed ones read with it stored.
  for (let i = 0; i <= runs; i++) {
    await screen.add("Text from a photo");
    await screen.untilPhotos("the photo dialog", (s) => s.open);
    await screen.clickAt(`return button(photos().querySelector("sl-dialog"), "Choose photos");`);
    await answerFileChooser("Text from photos", photo);
    await screen.untilPhotos("the page listed", (s) => s.pages.length === 1);
    const start = performance.now();
    await screen.click("Read the page", "photos");
    await screen.untilPhotos("the text read", (s) => {
      if (s.error) throw new Error(s.error);
      return !s.open;
    }, 600000);
    if (i > 0) reads.push(performance.now() - start);
  }
} finally {
  await app.stop();
  server.close();
}

const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
console.log(`photo: ${width} × ${height}, read at ${Math.round(width * scale)} × ${Math.round(height * scale)}; load average ${load}`);
console.log(`Debian tesseract, LSTM only, one thread (anchor): median ${(median(anchors) / 1000).toFixed(2)} s`);
console.log(`the program's photo reader (preparation and recognition): median ${(median(reads) / 1000).toFixed(2)} s`);
console.log(`ratio: ${(median(reads) / median(anchors)).toFixed(2)} (goal ≤ 3)`);
