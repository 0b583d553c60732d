// The whisper worker: transcribes files and runs one live session at a time. The page talks to
// it only through the records in protocol.ts.
import { decodeToWhisperRate } from "./decode-audio";
import { loadModel, transcribeLive, transcribeSamples } from "./engine";
import type { LiveEvent, WorkerMessage, WorkerRequest } from "./protocol";
import { makeResampler, WHISPER_RATE, type Resampler } from "./resampler";
import { Segmenter, type SegmenterEvent } from "./segmenter";

const scope = self as unknown as { postMessage(message: WorkerMessage): void; onmessage: ((event: MessageEvent<WorkerRequest>) => void) | null };
const post = (message: WorkerMessage) => scope.postMessage(message);
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

async function transcribe(request: Extract<WorkerRequest, { type: "transcribe" }>): Promise<void> {
  try {
    // A block is 20 ms of sound: report the decoding in steps of a half percent, not per block.
    let reported = -1;
    const samples = await decodeToWhisperRate(request.file, (fraction) => {
      if (fraction - reported < 0.005 && fraction < 1) return;
      reported = fraction;
      post({ type: "decoding", fraction });
    });
    const loaded = await loadModel(request.model, (loaded, total) => post({ type: "model", loaded, total }));
    post({ type: "progress", fraction: 0 });
    const transcript = await transcribeSamples(loaded, samples, (fraction) => post({ type: "progress", fraction }));
    post({ type: "done", transcript });
  } catch (error) {
    post({ type: "error", message: messageOf(error) });
  }
}

interface LiveSession {
  id: number;
  language: string;
  segmenter: Segmenter;
  resampler: Resampler | null;
  rate: number;
  pending: Float32Array[];
  ready: boolean;
  stopping: boolean;
  wake: (() => void) | null;
  /** Settles when the session is told to stop, so a stop need not wait for the model. */
  stopped: Promise<void>;
  onStop: () => void;
}

let live: LiveSession | null = null;

function stopSession(session: LiveSession): void {
  session.stopping = true;
  session.wake?.();
  session.onStop();
}

/** Waits until `at` (a performance.now() time), or until the session is stopped. */
function waitUntil(session: LiveSession, at: number): Promise<void> {
  const delay = at - performance.now();
  if (delay <= 0 || session.stopping) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(done, delay);
    function done() {
      clearTimeout(timer);
      session.wake = null;
      resolve();
    }
    session.wake = done;
  });
}

function takePending(session: LiveSession): Float32Array {
  const blocks = session.pending;
  session.pending = [];
  if (blocks.length === 1) return blocks[0]!;
  const joined = new Float32Array(blocks.reduce((sum, block) => sum + block.length, 0));
  let at = 0;
  for (const block of blocks) {
    joined.set(block, at);
    at += block.length;
  }
  return joined;
}

async function listen(request: Extract<WorkerRequest, { type: "listen" }>): Promise<void> {
  if (live) stopSession(live);
  const session: LiveSession = {
    id: request.id,
    language: request.language,
    segmenter: new Segmenter(),
    resampler: null,
    rate: 0,
    pending: [],
    ready: false,
    stopping: false,
    wake: null,
    stopped: Promise.resolve(),
    onStop: () => {},
  };
  session.stopped = new Promise((resolve) => (session.onStop = resolve));
  live = session;
  const send = (event: LiveEvent) => post({ type: "live", id: session.id, event });
  try {
    // A stop during the download ends the session at once; the load goes on for the next one.
    const loading = loadModel(request.model, (loaded, total) => {
      if (!session.stopping) send({ type: "model", loaded, total });
    });
    loading.catch(() => {});
    const loaded = await Promise.race([loading, session.stopped.then(() => null)]);
    if (!loaded || session.stopping) return;
    session.ready = true;
    send({ type: "listening" });
    const source = async (samples: Float32Array) => {
      const started = performance.now();
      const text = await transcribeLive(loaded, samples, session.language);
      send({ type: "pass", ms: Math.round(performance.now() - started), seconds: samples.length / WHISPER_RATE });
      return text;
    };
    const emit = (event: SegmenterEvent) => send(event);
    let next = performance.now();
    while (!session.stopping) {
      await waitUntil(session, next);
      if (session.stopping) break;
      const started = performance.now();
      await session.segmenter.tick(takePending(session), source, emit);
      next = started + Math.max(150, 1.5 * (performance.now() - started));
    }
    const rest = session.resampler?.finish();
    if (rest?.length) session.pending.push(rest);
    await session.segmenter.tick(takePending(session), source, emit);
    await session.segmenter.flush(source, emit);
  } catch (error) {
    send({ type: "error", message: messageOf(error) });
  } finally {
    if (live === session) live = null;
    send({ type: "stopped" });
  }
}

function audio(request: Extract<WorkerRequest, { type: "audio" }>): void {
  const session = live;
  if (!session || session.id !== request.id || !session.ready || session.stopping) return;
  if (!session.resampler || session.rate !== request.rate) {
    session.resampler = makeResampler(request.rate);
    session.rate = request.rate;
  }
  const out = session.resampler.push(request.samples);
  if (out.length) session.pending.push(out);
}

scope.onmessage = (event) => {
  const request = event.data;
  switch (request.type) {
    case "transcribe":
      void transcribe(request);
      break;
    case "listen":
      void listen(request);
      break;
    case "audio":
      audio(request);
      break;
    case "stop":
      if (live?.id === request.id) stopSession(live);
      break;
  }
};
