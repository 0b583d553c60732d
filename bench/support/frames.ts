// Input-to-frame timing in the real program's page, shared by the benchmarks that drive it with
// real input: the time from each chosen event to the frame painted after its animation frame.
import type { App } from "../../tests/e2e/driver";
import { sleep } from "../../tests/e2e/driver";

/**
 * Installed once in the page: for the chosen event types, the time from each event (its own time
 * stamp when it is a sane one) to the frame painted after the next animation frame.
 */
export const frameRecorder = `
  if (!window.__frames) {
    const state = { types: new Set(), pending: [], samples: [], scheduled: false, ownStamps: 0 };
    const painted = () => {
      state.scheduled = false;
      const waiting = state.pending;
      state.pending = [];
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { const now = performance.now(); for (const t of waiting) state.samples.push(now - t); };
      channel.port2.postMessage(0);
    };
    const seen = (event) => {
      if (!state.types.has(event.type)) return;
      const now = performance.now();
      const stamp = event.timeStamp;
      const sane = stamp > 0 && stamp <= now && now - stamp < 1000;
      if (sane) state.ownStamps++;
      state.pending.push(sane ? stamp : now);
      if (!state.scheduled) { state.scheduled = true; requestAnimationFrame(painted); }
    };
    for (const type of ["pointermove", "pointerup", "wheel", "click", "keydown"]) window.addEventListener(type, seen, { capture: true, passive: true });
    window.__frames = {
      start(types) { state.types = new Set(types); state.samples = []; state.pending = []; },
      take() { state.types = new Set(); const samples = state.samples; state.samples = []; return samples; },
      stamps() { return state.ownStamps; },
    };
  }
  return true;`;

export function quantile(values: number[], q: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
}

/** The frame times of the chosen events while `gesture` runs, and 400 ms after it for the last frames. */
export async function measured(app: App, types: string[], gesture: () => void | Promise<void>): Promise<number[]> {
  await app.exec("window.__frames.start(arguments[0]); return null;", types);
  await gesture();
  await sleep(400);
  return app.exec<number[]>("return window.__frames.take();");
}

/**
 * Waits until the page draws its frames quickly again: just after a view opens, its thumbnails
 * and waveforms are still being read and drawn for a while, longer for a busy one, and input
 * measured then would time that work instead of its own (at most 20 s).
 */
export async function settled(app: App): Promise<void> {
  const slowest = () =>
    app.exec<number>(`return (async () => {
      let last = performance.now(), worst = 0;
      for (let i = 0; i < 20; i++) { await new Promise((r) => requestAnimationFrame(r)); const now = performance.now(); worst = Math.max(worst, now - last); last = now; }
      return worst;
    })();`);
  const until = Date.now() + 20_000;
  while (Date.now() < until && (await slowest()) > 50) await sleep(250);
}
