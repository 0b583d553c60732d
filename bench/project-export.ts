// Exporting a project through the page code (exportProject: probes, sections,
// join, side files) against bare velmora-ffmpeg running the same argument lists
// with the same filter files, alternating rounds, per stage.
// Run: node --input-type=module -e "await (await import('vite')).runnerImport('./bench/project-export.ts', { configFile: false })"
// (PROJECT_EXPORT_QUICK=1: 10 seconds at 320x180 and one round; ROUNDS=n for more than 3;
// PROJECT_EXPORT_SECONDS=n for a shorter project). Made at run time: a screen clip with a
// camera clip in a box over it, two scenes joined by a dissolve and a wipe, music ducked under
// speech, captions embedded and chapters. Titles, cards and rounded corners are drawn on a
// canvas, which Node lacks: they are left out here.
// Prints per stage the median wall times and their ratio (goal ≤ 1.2).
import { cpSync, mkdirSync, readdirSync, rmSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { join } from "node:path";
import { installHost } from "../web/editing/recording/testing/page-host";
import { makeExportFixture } from "./support/export-fixture";
import { bareSidecar, inSeconds, median } from "./support/measure";

const quick = process.env.PROJECT_EXPORT_QUICK === "1";
const seconds = quick ? 10 : Number(process.env.PROJECT_EXPORT_SECONDS ?? 120);
const [width, height] = quick ? [320, 180] : [1920, 1080];
const rounds = quick ? 1 : Number(process.env.ROUNDS ?? 3);

const host = installHost();
const { exportProject } = await import("../web/editing/export/export-project");

const abs = (path: string) => host.files.abs(path);

const project = await makeExportFixture(abs, seconds, width, height, quick);
const bake = project.bakes[0]!;

console.log(`${seconds} s ${width}x${height} project, 3 scenes, a dissolve and a wipe, ducked music, captions, chapters; ${rounds} rounds, alternating; load average ${loadavg()[0]!.toFixed(1)} on ${cpus().length} CPUs`);

const replay = join(host.files.home, "replay");
type Stage = "sections" | "join";
const page: Record<Stage, number[]> = { sections: [], join: [] };
const bare: Record<Stage, number[]> = { sections: [], join: [] };
let lists: { stage: Stage; args: string[] }[] = [];

async function throughPage(): Promise<void> {
  lists = [];
  rmSync(replay, { recursive: true, force: true });
  mkdirSync(replay, { recursive: true });
  let work = "";
  const marks: Record<string, number> = {};
  await exportProject(project, bake, {
    onProgress: (p) => {
      if (p.stage.startsWith("Exporting") && marks.sections === undefined) marks.sections = performance.now();
      if (p.stage === "Putting it together" && marks.join === undefined) marks.join = performance.now();
      if (p.stage === "Done") marks.done = performance.now();
    },
    record: (args) => {
      // Keep the run's files for the bare replay: they go with the work folder.
      const script = args[args.indexOf("-filter_complex_script") + 1]!;
      work = script.slice(0, script.lastIndexOf("/"));
      for (const name of readdirSync(work)) if (!name.endsWith(".mp4")) cpSync(join(work, name), join(replay, name));
      const output = args.at(-1)!;
      lists.push({ stage: output.endsWith("joined.mp4") ? "join" : "sections", args: args.map((a) => a.split(work).join(replay)) });
    },
  });
  page.sections.push(marks.join! - marks.sections!);
  page.join.push(marks.done! - marks.join!);
}

async function directly(): Promise<void> {
  for (const stage of ["sections", "join"] as const) {
    const started = performance.now();
    for (const run of lists.filter((l) => l.stage === stage)) await bareSidecar(run.args, { anyExit: true });
    bare[stage].push(performance.now() - started);
  }
}

for (let round = 0; round < rounds; round++) {
  if (round % 2 === 0) {
    await throughPage();
    await directly();
  } else {
    const keep = lists;
    if (keep.length) await directly();
    await throughPage();
    if (!keep.length) await directly();
  }
  console.log(`round ${round + 1}: page sections ${inSeconds(page.sections.at(-1)!)}, join ${inSeconds(page.join.at(-1)!)}; bare sections ${inSeconds(bare.sections.at(-1)!)}, join ${inSeconds(bare.join.at(-1)!)}`);
}
for (const stage of ["sections", "join"] as const) {
  console.log(`${stage}: median page ${inSeconds(median(page[stage]))}, bare ffmpeg ${inSeconds(median(bare[stage]))}, ratio ${(median(page[stage]) / median(bare[stage])).toFixed(3)} (goal ≤ 1.2)`);
}
host.uninstall();
await host.files.dispose();
