// The Answers dialog's analysis of a full link in the real program's WebKitGTK page: 20,000 answers
// to 40 questions, one blank with 5,000 distinct typed answers. Its anchor, measured in the same
// page and rounds: parsing the same answers as the 20 service pages of 1,000 they arrive in
// (goal: the analysis ≤ 20× the parsing, so the merge of typed answers can't compare every pair).
// Each round runs both, alternately first; the figures are the medians over the rounds.
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/answers-analysis/run.ts           9 rounds
//   xvfb-run -a -s "-screen 0 1920x1080x24" npx tsx bench/answers-analysis/run.ts --quick   2,000 answers (500 typed), 3 rounds
// (BENCH_QUICK=1 in the environment is the same as --quick.)
import { mkdtempSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { App, until } from "../../tests/e2e/driver";
import { pageBundle } from "../../tests/e2e/page-bundle";
import { median } from "../support/measure";
import type { Round } from "./entry";

const quick = process.argv.includes("--quick") || process.env["BENCH_QUICK"] === "1";
const ANSWERS = quick ? 2000 : 20000;
const DISTINCT = quick ? 500 : 5000;
const ROUNDS = quick ? 3 : 9;
const load = () => `${loadavg().map((x) => x.toFixed(2)).join(" ")} on ${cpus().length} processors`;

const home = mkdtempSync(join(tmpdir(), "velmora-answers-bench-"));
const app = await App.start({ home });
try {
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
  const bundle = await pageBundle("../../bench/answers-analysis/entry.ts", "answersBench");
  const made = await app.run<{ answers: number; pageBytes: number }>(`if (!window.answersBench) { ${bundle} } return window.answersBench.prepare(args[0], args[1]);`, ANSWERS, DISTINCT);
  const engine = await app.run<string>("return navigator.userAgent;");
  const loadBefore = load();
  const rounds: Round[] = [];
  for (let r = 0; r < ROUNDS; r++) rounds.push(await app.run<Round>("return window.answersBench.round(args[0]);", r % 2 === 1));
  const loadAfter = load();

  const parseMs = median(rounds.map((r) => r.parseMs));
  const analyseMs = median(rounds.map((r) => r.analyseMs));
  const groups = rounds[0]!.groups;
  const ratio = analyseMs / parseMs;
  console.log(`answers analysis (${quick ? "quick" : "full"}) in the program's page (${engine}): ${made.answers} answers to 40 questions, ${DISTINCT} typed ways into one blank, in ${groups} groups; pages ${(made.pageBytes / 1e6).toFixed(1)} MB; ${ROUNDS} rounds alternating; load average ${loadBefore} before, ${loadAfter} after`);
  for (const [i, r] of rounds.entries()) console.log(`round ${i + 1} (${i % 2 === 1 ? "analysis" : "parsing"} first): parsing ${r.parseMs.toFixed(1)} ms, analyseAnswers ${r.analyseMs.toFixed(1)} ms`);
  console.log(`analyseAnswers ${analyseMs.toFixed(1)} ms vs parsing the pages ${parseMs.toFixed(1)} ms in WebKitGTK: ${ratio.toFixed(2)}× (goal ≤ 20×)`);
} finally {
  await app.stop();
  rmSync(home, { recursive: true, force: true });
}
