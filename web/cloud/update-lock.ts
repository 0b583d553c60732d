import { reactive } from "../base/reactive";
import { appVersion } from "../base/site";

// The lock that an update-required answer puts on the program. It survives
// restarts of this version only, so installing an update lifts it.

export interface UpdateLockRecord {
  version: string;
  minVersion: string | null;
  updateUrl: string | null;
}

const storageKey = "cloud.updateRequired";

function load(): UpdateLockRecord | null {
  try {
    const text = localStorage.getItem(storageKey);
    if (text === null) return null;
    const record = JSON.parse(text) as Partial<UpdateLockRecord> | null;
    if (!record || record.version !== appVersion) return null;
    return {
      version: appVersion,
      minVersion: typeof record.minVersion === "string" ? record.minVersion : null,
      updateUrl: typeof record.updateUrl === "string" ? record.updateUrl : null,
    };
  } catch {
    return null;
  }
}

const state = reactive<{ current: UpdateLockRecord | null }>({ current: load() });

const textOf = (value: unknown) => (typeof value === "string" ? value : null);

export const updateLock = {
  get current(): UpdateLockRecord | null {
    return state.current;
  },
  get locked(): boolean {
    return state.current !== null;
  },
  /** Locks with what an update-required answer says. */
  lock(body: unknown): void {
    const fields = typeof body === "object" && body !== null ? (body as Record<string, unknown>) : {};
    const record: UpdateLockRecord = { version: appVersion, minVersion: textOf(fields["minVersion"]), updateUrl: textOf(fields["updateUrl"]) };
    state.current = record;
    try {
      localStorage.setItem(storageKey, JSON.stringify(record));
    } catch {
      // The lock holds for this run.
    }
  },
  unlock(): void {
    if (state.current === null) return;
    state.current = null;
    try {
      localStorage.removeItem(storageKey);
    } catch {
      // nothing stored to clear
    }
  },
};
