// Run: node --input-type=module -e "await (await import('vite')).runnerImport('./bench/answers-analysis.ts', { configFile: false })"
// Quick run (seconds): BENCH_QUICK=1 in the environment.
//
// The Answers dialog's analysis of a full link: 20,000 answers to 40 questions, one blank with
// 5,000 distinct typed answers (slips of a few hundred words, so grouping has real merging to
// do). Prints the median of `analyseAnswers` against its anchor measured in the same run:
// parsing the same answers as the 20 service pages of 1,000 they arrive in.
import type { AnyStep, Project } from "../web/editing/project/model";
import { analyseAnswers, type AnswerRecord } from "../web/cloud/publish/answers";
import { median } from "./support/measure";

const quick = process.env["BENCH_QUICK"] === "1";
const ANSWERS = quick ? 2000 : 20000;
const QUESTIONS = 40;
const DISTINCT = quick ? 500 : 5000;
const ROUNDS = quick ? 3 : 9;

let seed = 7;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
const words = Array.from({ length: 300 }, (_, i) => "w" + ((i * 7919) % 100000).toString(36) + "ordsample".slice(0, 3 + (i % 6)));
// A typed answer: a word, sometimes with a slip (a dropped or doubled letter) or a number.
const typed = Array.from({ length: DISTINCT }, (_, i) => {
  const w = words[i % words.length]!;
  const cut = 1 + (i % (w.length - 1));
  return i < words.length ? w : i % 3 === 0 ? w.slice(0, cut) + w.slice(cut + 1) : i % 3 === 1 ? w.slice(0, cut) + w[cut] + w.slice(cut) : `${w} ${i}`;
});

const nodes = Array.from({ length: QUESTIONS }, (_, q): AnyStep => ({
  id: `q${q}`,
  type: "interaction",
  exits: q + 1 < QUESTIONS ? { next: `q${q + 1}` } : {},
  points: 1,
  interaction:
    q % 2 === 0
      ? { kind: "fill-blank", text: "Name [[b]]", blanks: [{ id: "b", accept: [words[q]!] }] }
      : { kind: "multiple-choice", question: `Q${q}`, scored: true, choices: ["a", "b", "c", "d"].map((id, i) => ({ id, text: id.toUpperCase(), correct: i === 0 })) },
}));
const project = { flow: { start: "q0", nodes, variables: [] } } as unknown as Project;

const answers: AnswerRecord[] = Array.from({ length: ANSWERS }, (_, i) => {
  const q = i % QUESTIONS;
  const value =
    q === 0 ? { response: { kind: "fill-blank", answers: { b: typed[Math.floor(random() * DISTINCT)]! } } }
    : q % 2 === 0 ? { response: { kind: "fill-blank", answers: { b: words[Math.floor(random() * 40)]! } } }
    : { response: { kind: "multiple-choice", choices: [["a", "b", "c", "d"][Math.floor(random() * 4)]!] } };
  return { id: `a${i}`, viewerId: (Math.floor(i / QUESTIONS) % 4096).toString(16).padStart(32, "0"), stepId: `q${q}`, revision: 1, createdAt: 1e12 + i, value };
});
const pages = Array.from({ length: Math.ceil(ANSWERS / 1000) }, (_, p) => JSON.stringify({ answers: answers.slice(p * 1000, p * 1000 + 1000), perViewer: true, next: null }));

const time = (body: () => unknown) => {
  const out: number[] = [];
  for (let r = 0; r < ROUNDS; r++) {
    const start = performance.now();
    body();
    out.push(performance.now() - start);
  }
  return median(out);
};

const parse = time(() => pages.map((p) => JSON.parse(p)));
let groups = 0;
const analysis = time(() => {
  const a = analyseAnswers(answers, project, null);
  groups = a.questions[0]!.blanks[0]!.groups.length;
});
const figures = { answers: ANSWERS, distinctTyped: DISTINCT, groups, parseMs: +parse.toFixed(1), analyseAnswersMs: +analysis.toFixed(1), ratio: +(analysis / parse).toFixed(2), goal: "≤ 20×" };
console.log(JSON.stringify(figures));
console.log(`analyseAnswers ${figures.analyseAnswersMs} ms vs parsing the pages ${figures.parseMs} ms: ${figures.ratio}× (goal ≤ 20×)`);
