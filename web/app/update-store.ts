import { Channel, invoke } from "../../framework/page/index";
import { isDesktopApp } from "../base/platform";
import { reactive } from "../base/reactive";

// The program's own updates: checked, downloaded at once, installed with a
// restart when the user asks. Only the main page drives it.

export type UpdatePhase = "idle" | "checking" | "current" | "downloading" | "ready" | "installing" | "failed";

/** A version as the user reads it: "0.2.0" as "0.2", anything else trimmed. */
export function versionLabel(version: string): string {
  const trimmed = version.trim();
  const parts = /^(\d+)\.(\d+)\.(\d+)$/.exec(trimmed);
  return parts && Number(parts[3]) === 0 ? `${parts[1]}.${parts[2]}` : trimmed;
}

/** "Get the update" opens only http(s) addresses: anything else counts as none. */
export function updateAddress(url: string | null | undefined): string | null {
  if (typeof url !== "string") return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "https:" || parsed.protocol === "http:" ? parsed.href : null;
  } catch {
    return null;
  }
}

/** The share of the download received, or null while the total is unknown. */
export function updateProgress(received: number, total: number | null | undefined): number | null {
  if (total === null || total === undefined || !(total > 0)) return null;
  return Math.min(1, Math.max(0, received / total));
}

interface Offered {
  rid: number;
  version: string;
}

type DownloadEvent = { event: "Started"; data?: { contentLength?: number } } | { event: "Progress"; data: { chunkLength: number } } | { event: "Finished" };

/** The updater plugin's calls, apart so that tests can stand in for them. */
export interface UpdaterCalls {
  check(): Promise<Offered | null>;
  download(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void>;
  install(rid: number): Promise<void>;
  close(rid: number): Promise<void>;
  relaunch(): Promise<void>;
}

export const pluginCalls: UpdaterCalls = {
  async check() {
    const answer = await invoke<Offered | null>("plugin:updater|check");
    return answer && typeof answer.rid === "number" ? answer : null;
  },
  async download(rid, onEvent) {
    const channel = new Channel<DownloadEvent>();
    channel.onmessage = onEvent;
    await invoke("plugin:updater|download", { rid, onEvent: channel });
  },
  async install(rid) {
    await invoke("plugin:updater|install", { rid });
  },
  async close(rid) {
    await invoke("plugin:resources|close", { rid });
  },
  async relaunch() {
    await invoke("plugin:process|restart");
  },
};

export function makeUpdates(calls: UpdaterCalls, supported: () => boolean) {
  const state = reactive({
    phase: "idle" as UpdatePhase,
    version: null as string | null,
    progress: null as number | null,
    failedStep: null as "check" | "install" | null,
  });
  let held: Offered | null = null;
  let running: Promise<void> | null = null;

  async function runCheck(): Promise<void> {
    state.phase = "checking";
    state.failedStep = null;
    try {
      const offered = await calls.check();
      if (!offered) {
        state.phase = "current";
        return;
      }
      state.version = offered.version;
      state.progress = null;
      state.phase = "downloading";
      let total: number | null = null;
      let received = 0;
      await calls.download(offered.rid, (message) => {
        if (message.event === "Started") total = message.data?.contentLength ?? null;
        else if (message.event === "Progress") {
          received += message.data.chunkLength;
          state.progress = updateProgress(received, total);
        }
      });
      if (held) await calls.close(held.rid).catch(() => {});
      held = offered;
      state.phase = "ready";
    } catch (error) {
      console.error("Checking for updates failed.", error);
      state.failedStep = "check";
      state.phase = "failed";
    }
  }

  return {
    get phase(): UpdatePhase {
      return state.phase;
    },
    get version(): string | null {
      return state.version;
    },
    get progress(): number | null {
      return state.progress;
    },
    get failedStep(): "check" | "install" | null {
      return state.failedStep;
    },
    get supported(): boolean {
      return supported();
    },
    /** Starts a check unless one runs; resolves when the running check ends. */
    check(): Promise<void> {
      if (!supported() || state.phase === "ready" || state.phase === "installing") return Promise.resolve();
      running ??= runCheck().finally(() => (running = null));
      return running;
    },
    /** Installs the held update and restarts the program. */
    async restart(): Promise<void> {
      if (state.phase !== "ready" || !held) return;
      state.phase = "installing";
      try {
        await calls.install(held.rid);
        await calls.relaunch();
      } catch (error) {
        console.error("Installing the update failed.", error);
        state.failedStep = "install";
        state.phase = "failed";
        held = null;
      }
    },
  };
}

export const updates = makeUpdates(pluginCalls, isDesktopApp);
