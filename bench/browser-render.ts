// A project rendered in Chromium by the webview's codecs (renderProjectInBrowser, into the
// browser's own storage) against the desktop export of the same project at the same size
// (exportProject with the sidecar), alternating rounds, wall time of each.
// Run: node --input-type=module -e "await (await import('vite')).runnerImport('./bench/browser-render.ts', { configFile: false })"
// (BROWSER_RENDER_QUICK=1: 10 seconds at 320x180, rendered at 180p, one round; ROUNDS=n for more
// than 3; BROWSER_RENDER_SECONDS=n for a shorter project). The project is the export benchmark's.
// Prints the median wall times and their ratio (goal ≤ 4).
import { readFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { startDevServer } from "../tests/pages/dev-server";
import { installHost } from "../web/editing/recording/testing/page-host";
import { fixtureFiles, makeExportFixture } from "./support/export-fixture";
import { inSeconds, median } from "./support/measure";

const quick = process.env.BROWSER_RENDER_QUICK === "1";
const seconds = quick ? 10 : Number(process.env.BROWSER_RENDER_SECONDS ?? 120);
const [width, height] = quick ? [320, 180] : [1920, 1080];
const short = quick ? 180 : 720;
const rounds = quick ? 1 : Number(process.env.ROUNDS ?? 3);
const root = resolve(import.meta.dirname, "..");

const host = installHost();
const { exportProject } = await import("../web/editing/export/export-project");
const abs = (path: string) => host.files.abs(path);
const project = await makeExportFixture(abs, seconds, width, height, quick);
const bake = project.bakes[0]!;

// Every package the render loads is bundled before the page opens, and edits elsewhere don't reload it.
const dev = await startDevServer("bench-browser-render", {
  logLevel: "error",
  server: { hmr: false },
  optimizeDeps: { entries: ["../**/*.ts", "!../**/*.test.ts"] },
});
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"] });
try {
  const page = await browser.newPage();
  for (const path of fixtureFiles) await page.route(`**/bench-media/${path}`, (route) => route.fulfill({ body: readFileSync(abs(path)) }));
  await page.goto(`${dev.origin}/index.html`);
  const module = (path: string) => "/@fs" + join(root, "web", `${path}.ts`);
  await page.evaluate(
    `Promise.all([import(${JSON.stringify(module("library/library"))}), import(${JSON.stringify(module("editing/browser/render/render-project"))})]).then((ms) => { window.bench = Object.assign({}, ...ms); })`,
  );
  await page.evaluate(`(async () => {
    const lib = window.bench.library();
    for (const path of ${JSON.stringify(fixtureFiles)}) {
      await lib.mkdir(path.slice(0, path.lastIndexOf("/")));
      await lib.writeBlob(path, await (await fetch("/bench-media/" + path)).blob());
    }
  })()`);

  console.log(
    `${seconds} s ${width}x${height} project rendered at ${short}p, 3 scenes, a dissolve and a wipe, ducked music, captions, chapters; ${rounds} rounds, alternating; load average ${loadavg()[0]!.toFixed(1)} on ${cpus().length} CPUs`,
  );
  const inBrowser: number[] = [];
  const desktop: number[] = [];
  const browserRound = async () => {
    const ms = (await page.evaluate(`(async () => {
      const started = performance.now();
      const { path } = await window.bench.renderProjectInBrowser(${JSON.stringify(project)}, ${JSON.stringify(bake)}, { height: ${short} });
      const took = performance.now() - started;
      await window.bench.removeOutput(path);
      return took;
    })()`)) as number;
    inBrowser.push(ms);
  };
  const desktopRound = async () => {
    const started = performance.now();
    await exportProject(project, bake, { height: short });
    desktop.push(performance.now() - started);
  };
  for (let round = 0; round < rounds; round++) {
    if (round % 2 === 0) {
      await browserRound();
      await desktopRound();
    } else {
      await desktopRound();
      await browserRound();
    }
    console.log(`round ${round + 1}: browser ${inSeconds(inBrowser.at(-1)!)}, exportProject ${inSeconds(desktop.at(-1)!)}`);
  }
  console.log(`browser render: median ${inSeconds(median(inBrowser))}, exportProject ${inSeconds(median(desktop))}, ratio ${(median(inBrowser) / median(desktop)).toFixed(2)} (goal ≤ 4)`);
} finally {
  await browser.close();
  await dev.close();
  host.uninstall();
  await host.files.dispose();
}
