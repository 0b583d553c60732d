import { reactive } from "../base/reactive";
import { appTarget, inApp } from "../base/platform";

// Whether the system keychain can hold this page's secrets (the session token
// and the stream keys), and what the user was told and chose about it.

export type KeychainProblem = "none" | "locked" | "failed";
export type Leftover = "token" | "streamKeys";

const keepKey = "secrets.keepUnencrypted";
const prefix = "The keychain isn't available: ";

function readKeep(): boolean {
  try {
    return localStorage.getItem(keepKey) === "1";
  } catch {
    return false;
  }
}

function writeKeep(on: boolean): void {
  try {
    if (on) localStorage.setItem(keepKey, "1");
    else localStorage.removeItem(keepKey);
  } catch {
    // The choice lasts for this run.
  }
}

const state = reactive({
  problem: null as KeychainProblem | null,
  detail: "",
  keepUnencrypted: readKeep(),
  holding: false,
  leftover: [] as Leftover[],
  told: false,
  asking: false,
});

/** A keychain call still running after this long is most likely waiting on the system's password window. */
const ASKING_AFTER_MS = 1500;

const keepListeners = new Set<(on: boolean) => void>();

function fieldOf(error: unknown, name: string): unknown {
  return typeof error === "object" && error !== null ? (error as Record<string, unknown>)[name] : undefined;
}

export const keychainState = {
  get problem(): KeychainProblem | null {
    return state.problem;
  },
  get detail(): string {
    return state.detail;
  },
  get keepUnencrypted(): boolean {
    return state.keepUnencrypted;
  },
  get holding(): boolean {
    return state.holding;
  },
  get leftover(): readonly Leftover[] {
    return state.leftover;
  },
  get told(): boolean {
    return state.told;
  },
  /** A keychain call has waited long enough that the system is probably asking the user for its password. */
  get asking(): boolean {
    return state.asking;
  },
  /** Runs a keychain call, marking `asking` while it waits past a moment. */
  async waitOn<T>(call: Promise<T>): Promise<T> {
    const timer = setTimeout(() => (state.asking = true), ASKING_AFTER_MS);
    try {
      return await call;
    } finally {
      clearTimeout(timer);
      state.asking = false;
    }
  },
  /** The page runs in the desktop program, where the keychain is ours to watch. */
  get applies(): boolean {
    const target = appTarget();
    return inApp() && target !== "ios" && target !== "android";
  },
  get unavailable(): boolean {
    return state.problem !== null;
  },
  get shouldNotify(): boolean {
    return (
      this.applies && this.unavailable && !state.told && !state.keepUnencrypted && (state.holding || state.leftover.length > 0)
    );
  },

  /** Records the first keychain failure of this run. */
  failed(error: unknown): void {
    if (state.problem !== null) return;
    const kind = fieldOf(error, "kind");
    const message = fieldOf(error, "message");
    const text = typeof message === "string" ? message : String(error);
    state.detail = text.startsWith(prefix) ? text.slice(prefix.length) : text;
    state.problem = kind === "locked" || kind === "failed" ? kind : "none";
    console.warn("The system keychain can't be used:", error);
  },
  worked(): void {
    if (state.problem === null && state.keepUnencrypted) {
      state.keepUnencrypted = false;
      writeKeep(false);
    }
  },
  hold(): void {
    state.holding = true;
  },
  found(what: Leftover): void {
    if (!state.leftover.includes(what)) state.leftover = [...state.leftover, what];
    state.holding = true;
  },
  tell(): void {
    state.told = true;
  },
  setKeepUnencrypted(on: boolean): void {
    state.keepUnencrypted = on;
    writeKeep(on);
    if (on) state.holding = false;
    for (const listener of [...keepListeners]) listener(on);
  },
  onKeepChange(listener: (on: boolean) => void): () => void {
    keepListeners.add(listener);
    return () => keepListeners.delete(listener);
  },
  reset(): void {
    state.problem = null;
    state.detail = "";
    state.keepUnencrypted = readKeep();
    state.holding = false;
    state.leftover = [];
    state.told = false;
  },
};
