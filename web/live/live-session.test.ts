// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { h264Candidates } from "../base/ffmpeg/player";

// The encoder check runs the sidecar; here the shell is a stand-in, so its answer is given.
const encoder = vi.hoisted(() => ({ found: true }));
vi.mock("../base/ffmpeg/encoders", () => ({
  workingH264Encoder: async () => (encoder.found ? h264Candidates.find((c) => c.id === "x264") : undefined),
}));

// The relayed broadcast's service side is proven against the real service elsewhere; here it
// only notes what the session hands it.
const relayed = vi.hoisted(() => ({ made: [] as Array<{ id: string; calls: unknown[][] }>, watchUrl: undefined as string | undefined }));
vi.mock("./relayed-broadcast", () => ({
  RelayedBroadcast: {
    create: async () => {
      const calls: unknown[][] = [];
      const b = {
        id: `b${relayed.made.length + 1}`,
        cloud: { watchUrl: relayed.watchUrl },
        calls,
        piece: (...a: unknown[]) => calls.push(["piece", ...a]),
        finish: (...a: unknown[]) => calls.push(["finish", ...a]),
        stop: async () => calls.push(["stop"]),
        sendCaptions: async (cues: unknown) => calls.push(["captions", cues]),
      };
      relayed.made.push(b);
      return b;
    },
  },
}));

const { LiveSession } = await import("./live-session");

type Listener = (event: { event: string; payload: unknown }) => void;

// A stand-in for the shell's command table that records calls and can send events at chosen moments.
function fakeShell(target: string, answer: (cmd: string, args: unknown, headers?: Record<string, string>) => Promise<unknown>) {
  const listeners = new Map<string, Map<number, Listener>>();
  let next = 1;
  const calls: { cmd: string; args: unknown; headers?: Record<string, string> }[] = [];
  const emit = (event: string, payload: unknown) => {
    for (const fn of listeners.get(event)?.values() ?? []) fn({ event, payload });
  };
  (window as any).__VELMORA_TARGET__ = target;
  (window as any).__VELMORA_IPC__ = {
    label: "main",
    invoke: async (cmd: string, args?: unknown, headers?: Record<string, string>) => {
      calls.push({ cmd, args, headers });
      if (cmd.startsWith("plugin:event|")) return null;
      return answer(cmd, args, headers);
    },
    addListener: (event: string, fn: Listener) => {
      const id = next++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)!.set(id, fn);
      return id;
    },
    removeListener: (event: string, id: number) => listeners.get(event)?.delete(id),
    transformCallback: () => 0,
    unregisterCallback: () => {},
    deliver: () => {},
  };
  return { calls, emit, listening: (event: string) => listeners.get(event)?.size ?? 0 };
}

const status = (session: number, state: string) => ({ session, state, error: null, seconds: 0, speed: null, destinations: [] });
const destinations = [
  { id: "velmora", name: "Velmora", preset: "custom", server: "", key: "" },
  { id: "yt-1", name: "", preset: "youtube", server: "rtmps://a.example/live2/", key: "k1" },
];

describe("LiveSession", () => {
  beforeEach(() => {
    encoder.found = true;
  });
  afterEach(() => {
    delete (window as any).__VELMORA_IPC__;
    delete (window as any).__VELMORA_TARGET__;
  });

  it("keeps a status that comes before live_start answers, and stops listening once the broadcast is over", async () => {
    let emit: (event: string, payload: unknown) => void = () => {};
    const shell = fakeShell("linux", async (cmd) => {
      if (cmd === "live_start") {
        emit("live-status", status(7, "starting"));
        emit("live-status", status(6, "live")); // another session's
        return 7;
      }
      return null;
    });
    emit = shell.emit;
    const session = await LiveSession.start(
      { kind: "file", path: "/v.mp4", captions: [{ start: 1, end: 2, text: "Hi" }] },
      destinations,
      "720p",
    );
    expect(session.session).toBe(7);
    expect(session.status.current?.state).toBe("starting");
    const plan = (shell.calls.find((c) => c.cmd === "live_start")!.args as any).plan;
    expect(plan.destinations.map((d: any) => d.id)).toEqual(["yt-1"]);
    expect(plan.destinations[0].args.at(-1)).toBe("rtmps://a.example/live2/k1");
    expect(plan.captions).toEqual({ fps: 30, cues: [{ start: 1, end: 2, text: "Hi" }] });
    expect(plan.fromStdin).toBe(false);
    expect(plan.screen).toBe(false);
    expect(plan.encoderArgs).toContain("-re");

    shell.emit("live-status", status(7, "live"));
    expect(session.over).toBe(false);
    shell.emit("live-status", status(7, "ended"));
    expect(session.over).toBe(true);
    expect(shell.listening("live-status")).toBe(0);
    shell.emit("live-status", status(7, "live"));
    expect(session.status.current?.state).toBe("ended");
  });

  it("writes blocks in order, raw with the session header or as Base64, and closes the input after a failed write", async () => {
    for (const target of ["linux", "android"]) {
      let failNext = false;
      const shell = fakeShell(target, async (cmd) => {
        if (cmd === "live_start") return 3;
        if (cmd === "live_write" && failNext) throw new Error("That broadcast has ended.");
        return null;
      });
      const session = await LiveSession.start({ kind: "stdin", hasAudio: true }, destinations, "720p");
      const plan = (shell.calls.find((c) => c.cmd === "live_start")!.args as any).plan;
      expect(plan.fromStdin).toBe(true);
      expect(plan.captions).toBeNull();
      void session.write(new Blob([new Uint8Array([1, 2])]));
      await session.write(new Blob([new Uint8Array([3])]));
      failNext = true;
      await session.write(new Blob([new Uint8Array([4])]));
      failNext = false;
      await session.write(new Blob([new Uint8Array([5])]));
      await session.stop();
      const writes = shell.calls.filter((c) => c.cmd === "live_write");
      if (target === "linux") {
        expect(writes.map((w) => [...(w.args as Uint8Array)])).toEqual([[1, 2], [3], [4]]);
        expect(writes.every((w) => w.headers?.["x-live-session"] === "3")).toBe(true);
      } else {
        expect(writes.map((w) => w.args)).toEqual([
          { session: 3, base64: "AQI=" },
          { session: 3, base64: "Aw==" },
          { session: 3, base64: "BA==" },
        ]);
      }
      expect(shell.calls.at(-1)).toMatchObject({ cmd: "live_stop", args: { session: 3 } });
    }
  });

  it("fails without an H.264 encoder, and undoes its listeners when live_start fails", async () => {
    const shell = fakeShell("linux", async (cmd) => {
      if (cmd === "live_start") throw new Error("Choose where to stream first.");
      return null;
    });
    encoder.found = false;
    await expect(LiveSession.start({ kind: "stdin" }, destinations, "720p")).rejects.toThrow("This copy of ffmpeg has no H.264 encoder to stream with.");
    encoder.found = true;
    await expect(LiveSession.start({ kind: "stdin" }, destinations, "720p")).rejects.toThrow("Choose where to stream first.");
    expect(shell.listening("live-status")).toBe(0);
  });

  it("through the service, writes pieces for the broadcast and ends it at the closing event, or at the last piece when the worker failed without one", async () => {
    const relay = { delayMinutes: 0, orgId: null, startAt: null, watch: null };
    const piece = (session: number, seq: number, last = false) => ({ session, id: "velmora", seq, bytes: last ? 0 : 100 + seq, last });
    const plans: unknown[] = [];
    let number = 0;
    const shell = fakeShell("linux", async (cmd, args) => {
      if (cmd === "live_start") {
        plans.push((args as { plan: unknown }).plan);
        return ++number;
      }
      return null;
    });
    relayed.made.length = 0;

    const closed = await LiveSession.start({ kind: "stdin" }, destinations, "720p", relay);
    expect((plans[0] as { destinations: unknown }).destinations).toEqual([{ id: "velmora", args: [], pieces: "b1" }]);
    shell.emit("live-piece", piece(1, 0));
    shell.emit("live-piece", piece(2, 9)); // another session's
    shell.emit("live-piece", piece(1, 1));
    shell.emit("live-piece", piece(1, 1, true));
    shell.emit("live-status", status(1, "ended"));
    expect(relayed.made[0]!.calls).toEqual([["piece", 0, 100], ["piece", 1, 101], ["finish", 1]]);
    expect(closed.over).toBe(true);

    // A worker that failed sends no closing event: the final status ends the broadcast.
    await LiveSession.start({ kind: "stdin" }, destinations, "720p", relay);
    shell.emit("live-piece", piece(2, 0));
    shell.emit("live-piece", piece(2, 1));
    shell.emit("live-status", status(2, "failed"));
    expect(relayed.made[1]!.calls).toEqual([["piece", 0, 100], ["piece", 1, 101], ["finish", 1]]);
    // And with no piece at all, at -1.
    await LiveSession.start({ kind: "stdin" }, destinations, "720p", relay);
    shell.emit("live-status", status(3, "failed"));
    expect(relayed.made[2]!.calls).toEqual([["finish", -1]]);
    expect(shell.listening("live-piece")).toBe(0);
  });

  it("sends a scheduled file as fast as it encodes, and its captions to the watch page when it has one", async () => {
    const shell = fakeShell("linux", async (cmd) => (cmd === "live_start" ? 4 : null));
    const cues = [{ start: 1, end: 2.5, text: "Hi" }];
    const scheduled = { delayMinutes: 0, orgId: null, startAt: Date.now() + 3_600_000, watch: null };
    relayed.made.length = 0;
    for (const watchUrl of ["https://v.test/w/abcdefghijklmnop", undefined]) {
      relayed.watchUrl = watchUrl;
      await LiveSession.start({ kind: "file", path: "/v.mp4", captions: cues }, destinations, "720p", scheduled);
    }
    const plan = (shell.calls.find((c) => c.cmd === "live_start")!.args as any).plan;
    expect(plan.encoderArgs).not.toContain("-re");
    expect(plan.captions.cues).toEqual(cues);
    expect(relayed.made.map((b) => b.calls)).toEqual([[["captions", cues]], []]);
  });
});
