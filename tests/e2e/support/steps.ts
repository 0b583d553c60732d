// What the driver is doing, step by step. A test that runs out of time fails with its own name
// only; the steps still open at that moment say where it was held (a WebDriver call the page
// never answered, a wait that kept going).

interface Step {
  what: string;
  start: number;
  end?: number;
}

let steps: Step[] = [];
let testStart = Date.now();

/** Runs `work` as a named step of the current test. */
export async function step<T>(what: string, work: () => Promise<T>): Promise<T> {
  const entry: Step = { what, start: Date.now() };
  steps.push(entry);
  if (steps.length > 500) steps.splice(0, 100);
  try {
    return await work();
  } finally {
    entry.end = Date.now();
  }
}

/** Forgets the steps of the test before. */
export function newTest(): void {
  steps = [];
  testStart = Date.now();
}

const seconds = (ms: number) => `${(ms / 1000).toFixed(1)} s`;

/** The steps begun before `moment` and not ended by it, outermost first, with when each began. */
export function openAt(moment: number): string[] {
  return steps
    .filter((s) => s.start <= moment && (s.end === undefined || s.end >= moment))
    .map((s) => `${s.what} (from ${seconds(s.start - testStart)} into the test)`);
}
