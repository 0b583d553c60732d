// Cleaning crash messages: 1 MiB hostile messages (runs of slashes, quotes, "@", "://" and
// letters) through the scrubber, against one plain regular-expression pass over the same text in
// the same run (a scan for control characters, which these texts don't hold). Goal: at most 20 times the plain pass, and no message over 50 ms.
// Run: npx tsx bench/crash-scrub.ts (--quick for 64 KiB messages and three rounds).
import { readFileSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import { scrubMessage } from "../web/app/crash/scrub";
import { median } from "./support/measure";

const quick = process.argv.includes("--quick");
const size = quick ? 64 * 1024 : 1024 * 1024;
const rounds = quick ? 3 : Number(process.env.ROUNDS ?? 7);

const fill = (unit: string) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
const messages: [string, string][] = [
  ["slashes", fill("/")],
  ["path parts", fill("/a")],
  ["quotes", fill("\"\u201c\u2018'")],
  ["apostrophes after spaces", fill(" 'x")],
  ["at signs", fill("a@")],
  ["e-mail near misses", fill("a@b.c ")],
  ["scheme marks", fill("a://")],
  ["letters, then a colon", fill("a") + ":"],
  ["mixed", fill("x@/'\"://a.b ~/")],
];

// The anchor: one regular-expression scan over every character of the text (it finds nothing).
const plainPass = /[\x00-\x08]/;

// Processor time of this thread, not wall time: on a machine shared with other work a pass of a
// millisecond is often put aside for longer than it runs, and the process's own total would count
// the engine's helper threads (collecting and compiling in the background) too. Linux keeps each
// thread's time on the processor in nanoseconds; elsewhere the process's time stands in.
function threadMs(): number {
  try {
    return Number(readFileSync("/proc/thread-self/schedstat", "utf8").split(" ")[0]) / 1e6;
  } catch {
    const used = process.cpuUsage();
    return (used.user + used.system) / 1000;
  }
}

// One pass of a millisecond or less is below what the clock resolves, so each sample repeats
// the pass until it has used `batchMs` of processor time and answers the time per pass.
const batchMs = quick ? 10 : 50;
function time(work: () => unknown): number {
  let passes = 0;
  const start = threadMs();
  let used = 0;
  do {
    work();
    passes++;
    used = threadMs() - start;
  } while (used < batchMs);
  return used / passes;
}

console.log(`crash-message scrubbing, ${size / 1024} KiB messages, ${rounds} rounds; ${cpus().length} processors, load ${loadavg()[0]!.toFixed(1)}`);
let worstRatio = 0;
let worstMs = 0;
for (const [name, text] of messages) {
  const plain: number[] = [];
  const scrub: number[] = [];
  // Two rounds to compile the code paths this message takes (regular expressions are compiled on
  // their second use), not counted.
  for (let round = 0; round < 2; round++) {
    text.search(plainPass);
    scrubMessage(text);
  }
  for (let round = 0; round < rounds; round++) {
    plain.push(time(() => text.search(plainPass)));
    scrub.push(time(() => scrubMessage(text)));
  }
  const ratio = median(scrub) / median(plain);
  worstRatio = Math.max(worstRatio, ratio);
  worstMs = Math.max(worstMs, median(scrub));
  console.log(`${name.padEnd(26)} processor time: plain pass ${median(plain).toFixed(3).padStart(8)} ms   scrub ${median(scrub).toFixed(3).padStart(8)} ms   ratio ${ratio.toFixed(1)}`);
}
console.log(`worst ratio: ${worstRatio.toFixed(1)} (goal ≤ 20); slowest message: ${worstMs.toFixed(1)} ms (goal ≤ 50)`);
