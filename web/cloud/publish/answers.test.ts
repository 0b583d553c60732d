import { describe, expect, it } from "vitest";
import type { Project } from "../../editing/project/model";
import { analyseAnswers, choiceLetter, groupTyped, osaDistance, questionList, typedKey, wordCloud, type AnswerRecord } from "./answers";
import { answersCsv, answersFileName, csvCell, viewersCsv } from "./answers-csv";

// A quiz: start → capital (fill-blank, two blanks) → branch → colour (multiple choice) or end.
// The branch's second exit reaches "later", which comes before the unreachable "orphan".
const quiz = {
  flow: {
    start: "intro",
    nodes: [
      { id: "orphan", type: "interaction", exits: {}, interaction: { kind: "prompt", text: "Anything else?" } },
      { id: "intro", type: "scene", exits: { next: "capital" }, timeline: { video: [], audio: [], markers: [] } },
      {
        id: "capital", type: "interaction", points: 2, exits: { next: "fork" },
        interaction: { kind: "fill-blank", text: "[[c]] is in [[k]]", blanks: [{ id: "c", accept: ["Paris"] }, { id: "k", accept: ["France"] }] },
      },
      { id: "fork", type: "branch", cases: [], exits: { a: "colour", b: "later" } },
      {
        id: "colour", type: "interaction", points: 1, exits: {},
        interaction: { kind: "multiple-choice", question: "Sky?", scored: true, choices: [{ id: "blue", text: "Blue", correct: true }, { id: "red", text: "Red", correct: false }] },
      },
      { id: "later", type: "interaction", exits: {}, interaction: { kind: "fill-blank", text: "Say [[w]]", blanks: [{ id: "w", accept: [""] }] } },
    ],
    variables: [],
  },
} as unknown as Project;

let n = 0;
const answer = (viewer: string | null, stepId: string, value: unknown, revision = 1): AnswerRecord => ({
  id: `a${String(++n).padStart(4, "0")}`, viewerId: viewer, stepId, revision, createdAt: 1_000_000 + n * 1000, value,
});
const blanks = (c: string, k: string) => ({ response: { kind: "fill-blank", answers: { c, k } }, name: "" });
const pick = (...choices: string[]) => ({ response: { kind: "multiple-choice", choices } });

describe("questions of a project", () => {
  it("numbers interaction steps depth-first from the start, then the unreached ones; judges only what can be judged", () => {
    const list = questionList(quiz);
    expect(list.map((q) => [q.number, q.stepId, q.kind, q.text, q.judged])).toEqual([
      [1, "capital", "fill-blank", "___ is in ___", true],
      [2, "colour", "multiple-choice", "Sky?", true],
      [3, "later", "fill-blank", "Say ___", false],
      [4, "orphan", "prompt", "Anything else?", false],
    ]);
  });

  it.each([[0, "A"], [25, "Z"], [26, "AA"], [27, "AB"], [52, "BA"]])("choice %i has letter %s", (i, letter) => {
    expect(choiceLetter(i)).toBe(letter);
  });
});

describe("answers analysis", () => {
  const v1 = "1".repeat(32), v2 = "2".repeat(32);
  const answers = [
    answer(v2, "colour", { ...pick("red"), name: "Bo" }),
    answer(v1, "capital", blanks("Lyon", "France")),
    answer(v1, "capital", blanks("paris", "france")),
    answer(v1, "capital", { ...blanks(" Paris ", "France"), name: "Ann" }),
    answer(v1, "gone", { response: { kind: "multiple-choice", choices: ["x"] }, outcome: "correct", points: 5 }),
    answer(v1, "$end", { score: 7 }),
    answer(v2, "colour", pick("blue", "purple"), 2),
    answer(v2, "colour", { response: { kind: "timeout" } }, 2),
  ];

  it("numbers viewers by first answer, marks only the newest attempt latest and scores it by the project", () => {
    const all = analyseAnswers(answers, quiz, null);
    expect(all.versions).toEqual([1, 2]);
    const capital = all.attempts.filter((a) => a.question.stepId === "capital");
    expect(capital.map((a) => [a.viewer, a.attempt, a.latest, a.right, a.points, a.text])).toEqual([
      [2, 1, false, false, 0, "1: Lyon; 2: France"],
      [2, 2, false, true, 2, "1: paris; 2: france"],
      [2, 3, true, true, 2, "1: Paris; 2: France"],
    ]);
    const gone = all.questions.find((q) => q.question.stepId === "gone")!;
    expect([gone.question.number, gone.question.kind, gone.right]).toEqual([5, "multiple-choice", 1]);
    expect(all.viewers.map((v) => [v.number, v.name, v.finished, v.answered, v.judged, v.right, v.points])).toEqual([
      [1, "Bo", false, 1, 1, 0, 0],
      [2, "Ann", true, 2, 2, 2, 7],
    ]);
    const colour = all.questions.find((q) => q.question.stepId === "colour")!;
    expect([colour.viewers, colour.tries, colour.timeouts, colour.wrong]).toEqual([1, 3, 1, 1]);
    expect(all.overall).toEqual({ viewers: 2, finished: 1, answers: 7, averageRight: 0.5 });
  });

  it("keeps to the chosen version, while numbering viewers over all of them", () => {
    const second = analyseAnswers(answers, quiz, 2);
    expect(second.viewers.map((v) => v.number)).toEqual([1]);
    const colour = second.questions.find((q) => q.question.stepId === "colour")!;
    expect(colour.choices.map((c) => [c.letter, c.picks])).toEqual([["A", 0], ["B", 0]]);
    const first = analyseAnswers(answers, quiz, 1).questions.find((q) => q.question.stepId === "colour")!;
    expect([first.choices[1]!.picks, first.otherPicks]).toEqual([1, 0]);
  });

  it("writes both files byte for byte: mark, CR LF, quoting and the formula guard", () => {
    const dee = "3".repeat(32);
    const rows = [
      answer(dee, "later", { response: { kind: "fill-blank", answers: { w: "=1+1" } }, name: "Dee" }),
      answer(dee, "capital", blanks("Paris, France", "-")),
    ];
    const analysis = analyseAnswers(rows, quiz, null);
    const [first, second] = rows.map((r) => localTime(r.createdAt));
    expect(answersCsv(analysis)).toBe(
      "\uFEFFViewer,Name,Question,Question text,Answer,Right,Points,Attempt,Latest,Answered at,Version\r\n" +
        `1,Dee,3,Say ___,'=1+1,,0,1,yes,${first},1\r\n` +
        `1,Dee,1,___ is in ___,"1: Paris, France; 2: -",no,0,1,yes,${second},1\r\n`,
    );
    const byViewer = viewersCsv(analysis, true).split("\r\n");
    expect(byViewer[0]).toBe("\uFEFFViewer,Name,First answer,Last answer,Finished,Right,Out of,Points,Q1: ___ is in ___,Q1 right,Q2: Sky?,Q2 right,Q3: Say ___,Q4: Anything else?");
    expect(byViewer[1]).toBe(`1,Dee,${first},${second},no,0,1,0,"1: Paris, France; 2: -",no,,,'=1+1,`);
  });
});

function localTime(ms: number): string {
  const d = new Date(ms);
  const p = (x: number) => String(x).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

describe("CSV cells and file names", () => {
  it.each([
    ["-12", "-12"],
    ["-1.5", "-1.5"],
    ["-abc", "'-abc"],
    ["@sum", "'@sum"],
    ["+33 1 23", "'+33 1 23"],
    [" lead", '" lead"'],
    ["trail ", '"trail "'],
    ['say "hi"', '"say ""hi"""'],
    ["Paris, France", '"Paris, France"'],
    ["two\nlines", '"two\nlines"'],
    [null, ""],
    [Number.NaN, ""],
    [3.25, "3.25"],
  ])("%j is written %j", (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });

  const day = new Date(2026, 11, 14);
  it.each([
    ["Field trip: Café", "answers", null, "Field-trip-Cafe-answers-2026-12-14.csv"],
    ["«»!!", "answers", null, "Link-answers-2026-12-14.csv"],
    [null, "by-viewer", 3, "Link-by-viewer-version-3-2026-12-14.csv"],
    ["x".repeat(70), "answers", null, "x".repeat(60) + "-answers-2026-12-14.csv"],
  ] as const)("%j → %s", (title, kind, version, name) => {
    expect(answersFileName(title, kind, version, day)).toBe(name);
  });
});

describe("typed answer groups", () => {
  it.each([
    ["paris", "pari", 1],
    ["kitten", "sitting", 3],
    ["abcd", "acbd", 1],
  ])("distance %s → %s is %i", (a, b, d) => {
    expect(osaDistance(a, b)).toBe(d);
  });

  const group = (...texts: string[]) => groupTyped(texts.map((text) => ({ text, right: undefined })));
  it.each([
    // five and six letters, one inserted: allowance 1
    [["Paris", "Paris", "Pariss"], [["Paris", 3, 2]]],
    // three letters, one differs: never merged
    [["cat", "car"], [["cat", 1, 1], ["car", 1, 1]]],
    // a digit differs: kept apart
    [["room 12", "room 13"], [["room 12", 1, 1], ["room 13", 1, 1]]],
    // same key after accents, case, apostrophes and separators
    [["Café au lait", "cafe-au-lait", "CAFE AU LAIT", "l'eau"], [["Café au lait", 3, 3], ["l'eau", 1, 1]]],
  ])("%j groups as %j", (texts, expected) => {
    expect(group(...texts).map((g) => [g.label, g.count, g.variants.length])).toEqual(expected);
  });

  it("never merges a right answer with a wrong one, and keys fall back to the text", () => {
    const groups = groupTyped([{ text: "Pariss", right: false }, { text: "Paris", right: true }, { text: "!!", right: undefined }]);
    expect(groups.map((g) => g.label)).toEqual(["Pariss", "Paris", "!!"]);
    expect(typedKey("!!")).toBe("!!");
  });

  it("sizes a word cloud only when there is something to compare", () => {
    const many = group(...Array(9).fill("blue"), "red", "green");
    expect(wordCloud(many).map((w) => [w.group.label, w.size])).toEqual([["blue", 1], ["red", 0], ["green", 0]]);
    expect(wordCloud(group("a", "b", "c"))).toEqual([]);
  });
});
