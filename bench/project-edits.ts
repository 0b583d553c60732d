// Run: node --input-type=module -e "await (await import('vite')).runnerImport('./bench/project-edits.ts', { configFile: false })"
// Quick run (seconds): BENCH_QUICK=1 in the environment.
//
// Edits of a large project: a generated project of 60 scenes × 6 tracks × 80
// items with captions and 30 logic steps. Prints the median and 99th
// percentile of `applyEdit` for "move", ripple "trim", "split-scene" and
// "set-shape", of `projectProblems`, and of `FlowTimeline.extend` per
// animation frame, each against its anchor measured in the same run:
// `structuredClone` of the same project. JSON, then a table.
import { applyEdit, type EditOperation } from "../web/editing/project/edits/apply";
import { FlowTimeline } from "../web/editing/project/flow/timeline";
import type { AnyStep, Item, Project, SceneStep, Track } from "../web/editing/project/model";
import { projectProblems } from "../web/editing/project/problems";
import { defaultBake } from "../web/editing/project/create";

const quick = process.env["BENCH_QUICK"] === "1";
const SCENES = quick ? 6 : 60;
const TRACKS = 6;
const ITEMS = quick ? 20 : 80;
const LOGIC = quick ? 6 : 30;
const ROUNDS = quick ? 15 : 120;
const S = 1_000_000;

function generate(): Project {
  const assets = Array.from({ length: 8 }, (_, i) => ({
    id: `asset${i}`,
    kind: "video" as const,
    name: `clip${i}.mp4`,
    local: { path: `Recordings/Video/clip${i}.mp4` },
    hasAudio: true,
    duration: 3600 * S,
    width: 1920,
    height: 1080,
  }));
  const nodes: AnyStep[] = [];
  const byScene: Record<string, { id: string; start: number; end: number; text: string }[]> = {};
  for (let s = 0; s < SCENES; s++) {
    const tracks: Track[] = [];
    for (let t = 0; t < TRACKS; t++) {
      const items: Item[] = [];
      for (let i = 0; i < ITEMS; i++) {
        const id = `s${s}t${t}i${i}`;
        const start = i * 2 * S;
        items.push(
          t < 4
            ? {
                id,
                kind: t === 3 ? "title" : "clip",
                start,
                duration: 2 * S,
                ...(t === 3 ? { text: `Title ${i}`, transform: { x: 0.05, y: 0.8, width: 0.4, height: 0.1, fit: "contain" } } : { asset: `asset${t}`, sourceIn: start, transform: { x: 0.1, y: 0.1, width: 0.5, height: 0.5, fit: "cover" } }),
              }
            : { id, kind: "sound", start, duration: 2 * S, asset: `asset${t}`, sourceIn: start },
        );
      }
      tracks.push({ id: `s${s}t${t}`, name: t < 4 ? `V${t + 1}` : `A${t - 3}`, items, transitions: [] });
    }
    byScene[`scene${s}`] = Array.from({ length: ITEMS }, (_, i) => ({ id: `c${s}-${i}`, start: i * 2 * S, end: i * 2 * S + S, text: `words ${i}` }));
    nodes.push({ id: `scene${s}`, type: "scene", name: `Scene ${s + 1}`, exits: {}, timeline: { video: tracks.slice(0, 4), audio: tracks.slice(4), markers: [] } } as SceneStep);
  }
  // Logic steps between scenes: set steps and branches that always go on.
  for (let l = 0; l < LOGIC; l++) {
    nodes.push(
      l % 2 === 0
        ? ({ id: `logic${l}`, type: "set", exits: {}, assign: [{ variable: "v", value: { op: "+", args: [{ variable: "v" }, { value: 1 }] } }] } as AnyStep)
        : ({ id: `logic${l}`, type: "branch", exits: {}, cases: [{ id: "case 1", when: { op: ">=", args: [{ variable: "v" }, { value: 0 }] } }] } as AnyStep),
    );
  }
  // Chain: scene0 → logic0 → scene1 → logic1 … then the remaining scenes.
  const order: AnyStep[] = [];
  for (let s = 0; s < SCENES; s++) {
    order.push(nodes[s]!);
    if (s < LOGIC) order.push(nodes[SCENES + s]!);
  }
  order.forEach((step, i) => {
    const next = order[i + 1];
    if (!next) return;
    step.exits = step.type === "branch" ? { "case 1": next.id, else: next.id } : { next: next.id };
  });
  const settings = { width: 1920, height: 1080, fps: 30, background: "#000000" };
  return {
    format: "velmora-project",
    schema: 1,
    id: "bench",
    revision: 0,
    name: "Bench",
    updatedAt: new Date(0).toISOString(),
    settings,
    assets,
    captions: [{ id: "cc", language: "en", label: "English", byAsset: {}, byScene }],
    flow: { start: "scene0", nodes: order, variables: [{ id: "v", name: "variable 1", initial: 0 }], viewer: { seek: "free", chapters: true } },
    output: { mode: "both", route: {} },
    bakes: [defaultBake(settings)],
    soundtracks: [],
  };
}

function stats(samples: number[]): { median: number; p99: number } {
  const sorted = [...samples].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)]!, p99: sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))]! };
}

function time(work: () => unknown, rounds = ROUNDS): number[] {
  const samples: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const started = performance.now();
    work();
    samples.push(performance.now() - started);
  }
  return samples;
}

const project = generate();
const middle = Math.floor(SCENES / 2);
const item = `s${middle}t1i${Math.floor(ITEMS / 2)}`;
const edits: Record<string, EditOperation> = {
  move: { op: "move", item, start: 7 * S },
  "ripple trim": { op: "trim", item, edge: "end", to: (ITEMS + 1) * S, ripple: true },
  "split-scene": { op: "split-scene", scene: `scene${middle}`, at: ITEMS * S + S / 2 },
  "set-shape": { op: "set-shape", shape: "tall" },
};

time(() => structuredClone(project), 5);
const clone = stats(time(() => structuredClone(project)));
const results: Record<string, { median: number; p99: number; ratio: number }> = {};
for (const [name, op] of Object.entries(edits)) {
  applyEdit(project, op);
  const figures = stats(time(() => applyEdit(project, op)));
  results[`apply ${name}`] = { ...figures, ratio: figures.median / clone.median };
}
projectProblems(project);
const problems = stats(time(() => projectProblems(project), quick ? 5 : 30));
results["projectProblems"] = { ...problems, ratio: problems.median / clone.median };

const timeline = new FlowTimeline(project, 1);
const frames: number[] = [];
for (let t = 0; timeline.duration === null || t <= timeline.duration; t += 16_667) {
  const started = performance.now();
  timeline.extend(t);
  frames.push(performance.now() - started);
  if (t > 3600 * S) break;
}
const extend = stats(frames);
if (timeline.error) throw new Error(`The play-through failed: ${timeline.error}`);
results["FlowTimeline.extend per frame"] = { ...extend, ratio: extend.median / clone.median };

const items = SCENES * TRACKS * ITEMS;
console.log(JSON.stringify({ quick, scenes: SCENES, items, frames: frames.length, visits: timeline.visits.length, anchor: { structuredClone: clone }, results }, null, 2));
console.log(`\nProject of ${SCENES} scenes, ${items} items, ${LOGIC} logic steps (${quick ? "quick" : "full"} run)`);
console.log(`anchor structuredClone: median ${clone.median.toFixed(2)} ms, p99 ${clone.p99.toFixed(2)} ms`);
console.log("what".padEnd(32) + "median ms".padStart(11) + "p99 ms".padStart(10) + "× clone".padStart(10));
for (const [name, r] of Object.entries(results)) {
  console.log(name.padEnd(32) + r.median.toFixed(4).padStart(11) + r.p99.toFixed(4).padStart(10) + r.ratio.toFixed(2).padStart(10));
}
