// The page side of the answers-analysis benchmark, bundled and run inside the real program: a full
// link's answers as the service's pages of 1,000 would bring them, then one round at a time,
// parsing those pages and analysing the answers, each timed in this page.
import type { AnyStep, Project } from "../../web/editing/project/model";
import { analyseAnswers, type AnswerRecord } from "../../web/cloud/publish/answers";

const QUESTIONS = 40;

interface Fixture {
  answers: AnswerRecord[];
  pages: string[];
  project: Project;
}

let fixture: Fixture | null = null;

/**
 * Makes `count` answers to 40 questions, the first a blank with `distinct` different typed answers
 * (slips of a few hundred words, so grouping has real merging to do), the same on every run.
 */
export function prepare(count: number, distinct: number): { answers: number; pageBytes: number } {
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const words = Array.from({ length: 300 }, (_, i) => "w" + ((i * 7919) % 100000).toString(36) + "ordsample".slice(0, 3 + (i % 6)));
  // A typed answer: a word, sometimes with a slip (a dropped or doubled letter) or a number.
  const typed = Array.from({ length: distinct }, (_, i) => {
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

  const answers: AnswerRecord[] = Array.from({ length: count }, (_, i) => {
    const q = i % QUESTIONS;
    const value =
      q === 0 ? { response: { kind: "fill-blank", answers: { b: typed[Math.floor(random() * distinct)]! } } }
      : q % 2 === 0 ? { response: { kind: "fill-blank", answers: { b: words[Math.floor(random() * 40)]! } } }
      : { response: { kind: "multiple-choice", choices: [["a", "b", "c", "d"][Math.floor(random() * 4)]!] } };
    return { id: `a${i}`, viewerId: (Math.floor(i / QUESTIONS) % 4096).toString(16).padStart(32, "0"), stepId: `q${q}`, revision: 1, createdAt: 1e12 + i, value };
  });
  const pages = Array.from({ length: Math.ceil(count / 1000) }, (_, p) => JSON.stringify({ answers: answers.slice(p * 1000, p * 1000 + 1000), perViewer: true, next: null }));
  fixture = { answers, pages, project };
  return { answers: answers.length, pageBytes: pages.reduce((sum, page) => sum + page.length, 0) };
}

export interface Round {
  parseMs: number;
  analyseMs: number;
  /** Groups of the 5,000-way blank, so a run that merged nothing shows. */
  groups: number;
}

/** One round: the pages parsed and the answers analysed, in the order asked. */
export function round(analyseFirst: boolean): Round {
  if (!fixture) throw new Error("prepare() first");
  const { answers, pages, project } = fixture;
  let parseMs = 0;
  let analyseMs = 0;
  let groups = 0;
  const parse = () => {
    const start = performance.now();
    const parsed = pages.map((page) => JSON.parse(page) as { answers: AnswerRecord[] });
    parseMs = performance.now() - start;
    if (parsed.reduce((sum, page) => sum + page.answers.length, 0) !== answers.length) throw new Error("the pages lost answers");
  };
  const analyse = () => {
    const start = performance.now();
    const analysis = analyseAnswers(answers, project, null);
    analyseMs = performance.now() - start;
    groups = analysis.questions[0]!.blanks[0]!.groups.length;
  };
  if (analyseFirst) {
    analyse();
    parse();
  } else {
    parse();
    analyse();
  }
  return { parseMs, analyseMs, groups };
}
