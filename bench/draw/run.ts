// Drawing in the real program. Run under a display (or `xvfb-run -a`):
//   npx tsx bench/draw/run.ts [--quick]
// Prints:
// - brush strokes on a 4096 × 4096 layer, dabs a second through the editor's stroke, against a
//   bare loop drawing the same cached stamp at the same points on a canvas of the same size in
//   the same page and run (goal ≥ 0.6×);
// - a fill of a 4096 × 4096 gradient at tolerance 12, against a bare typed-array scan-line fill of
//   the same pixels (goal ≤ 1.5×);
// - the undo size of a 1,000-dab stroke against its touched tiles × 256² × 8 bytes;
// - the time and the program's peak memory of creating and saving a 16384 × 16384 drawing.
// --quick uses 1024-pixel layers, a 100-dab stroke and a 2048-pixel drawing.
// Each figure is the median of its rounds; in a round the editor's part and the bare part run as
// separate calls a second apart, alternately first. Each round's ratio is printed after it.
import { readFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { App, appProcesses, until } from "../../tests/e2e/driver";
import { pageBundle } from "../../tests/e2e/page-bundle";
import { median } from "../support/measure";

const quick = process.argv.includes("--quick");
const side = quick ? 1024 : 4096;
const big = quick ? 2048 : 16384;
// An even count: half the rounds run the editor first, half the bare loop.
const rounds = quick ? 4 : 6;

/** Resident and peak memory of the program's processes, in MiB. */
function memory(app: App): { rss: number; peak: number } {
  let rss = 0;
  let peak = 0;
  for (const pid of appProcesses(app.exitFile)) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, "utf8");
      rss += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024;
      peak += Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024;
    } catch {
      // The process ended.
    }
  }
  return { rss, peak };
}

const app = await App.start();
try {
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  const bundle = await pageBundle("../../bench/draw/entry.ts", "drawBench");
  await app.run(`if (!window.drawBench) { ${bundle} } return 1;`);
  console.log(`draw bench (${quick ? "quick" : "full"}): ${side} × ${side} layers; load average ${loadavg()[0]!.toFixed(1)} on ${cpus().length} CPUs`);

  /** One round: the editor's part and the bare part as separate calls with a pause between, in the round's order. */
  const round = async <T>(call: string, args: unknown[], bareFirst: boolean): Promise<T> => {
    const parts: Record<string, unknown> = {};
    for (const part of bareFirst ? ["bare", "editor"] : ["editor", "bare"]) {
      Object.assign(parts, await app.run(call, ...args, part));
      await new Promise((done) => setTimeout(done, 1000));
    }
    return parts as T;
  };

  const brush = [];
  for (let i = 0; i < rounds; i++) brush.push(await round<{ dabs: number; places: number; editorMs: number; bareMs: number }>(`return drawBench.brushRun(args[0], args[1], args[2]);`, [side, quick ? 300 : 3000], i % 2 === 1));
  const editorRate = median(brush.map((r) => r.dabs / (r.editorMs / 1000)));
  const bareRate = median(brush.map((r) => r.places / (r.bareMs / 1000)));
  console.log(`brush: ${brush[0]!.dabs} dabs; editor ${editorRate.toFixed(0)} dabs/s, bare stamps ${bareRate.toFixed(0)} dabs/s; ratio ${(editorRate / bareRate).toFixed(2)}× (goal ≥ 0.6×); rounds ${brush.map((r) => (r.dabs / r.editorMs / (r.places / r.bareMs)).toFixed(2)).join(", ")}`);

  const fill = [];
  // The first fills compile their loops and are not counted. A big fill's long loops are compiled
  // fully within the first; a small one's functions take a few calls to reach the optimising tier.
  for (let i = 0; i < (quick ? 4 : 1); i++) await round(`return drawBench.fillRun(args[0], args[1]);`, [side], i % 2 === 1);
  for (let i = 0; i < rounds; i++) fill.push(await round<{ editorMs: number; bareMs: number; filled: number }>(`return drawBench.fillRun(args[0], args[1]);`, [side], i % 2 === 1));
  const fillEditor = median(fill.map((r) => r.editorMs));
  const fillBare = median(fill.map((r) => r.bareMs));
  console.log(`fill: ${fill[0]!.filled} pixels at tolerance 12; editor ${fillEditor.toFixed(0)} ms, bare ${fillBare.toFixed(0)} ms; ratio ${(fillEditor / fillBare).toFixed(2)}× (goal ≤ 1.5×); rounds ${fill.map((r) => (r.editorMs / r.bareMs).toFixed(2)).join(", ")}`);

  const undo = await app.run<{ dabs: number; undoBytes: number; tileCount: number; tileArea: number }>(`return drawBench.undoRun(args[0], args[1]);`, side, quick ? 100 : 1000);
  console.log(`undo: a ${undo.dabs}-dab stroke keeps ${(undo.undoBytes / 2 ** 20).toFixed(1)} MiB; its ${undo.tileCount} touched tiles × 256² × 8 bytes = ${(undo.tileArea / 2 ** 20).toFixed(1)} MiB`);

  const before = memory(app);
  const made = await app.run<{ createMs: number; saveMs: number }>(`return drawBench.bigRun(args[0]);`, big);
  const after = memory(app);
  console.log(
    `big drawing ${big} × ${big}: created in ${(made.createMs / 1000).toFixed(1)} s, saved with a layer in ${(made.saveMs / 1000).toFixed(1)} s; program memory ${before.rss.toFixed(0)} MiB before, peak ${after.peak.toFixed(0)} MiB`,
  );
} finally {
  await app.stop();
}
