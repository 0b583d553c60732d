// The streaming settings every window shares (where to stream, at which quality, the watch page's
// options), kept whole under "streaming" in web storage, and the stream keys, which live in the
// system keychain so that no key sits in web storage in the clear.
import { invoke } from "../../framework/page/index";
import { inApp } from "../base/platform";
import { reactive } from "../base/reactive";
import { keychainState } from "../cloud/keychain-state";
import { presetOf, type StreamDestination } from "./destinations";
import type { StreamQuality } from "./stream-args";

const storageKey = "streaming";

export type StreamRoute = "velmora" | "device";
export type ChatMode = "off" | "signed-in" | "anyone";
export type WatchAccess = "anyone" | "signed-in" | "org" | "invited";
export const delayChoices = [0, 5, 15, 30, 60] as const;

export interface StreamSettings {
  destinations: StreamDestination[];
  chosen: string[];
  quality: StreamQuality;
  route: StreamRoute;
  delayMinutes: number;
  watchPage: boolean;
  chatMode: ChatMode;
  watchRewind: boolean;
  watchAccess: WatchAccess;
  watchOrgId: string | null;
  watchInvites: string;
  watchCode: string;
}

const defaults = (): StreamSettings => ({
  destinations: [],
  chosen: [],
  quality: "1080p",
  route: "device",
  delayMinutes: 0,
  watchPage: false,
  chatMode: "anyone",
  watchRewind: false,
  watchAccess: "anyone",
  watchOrgId: null,
  watchInvites: "",
  watchCode: "",
});

const oneOf = <T>(value: unknown, allowed: readonly T[], fallback: T): T => (allowed.includes(value as T) ? (value as T) : fallback);
const text = (value: unknown): string => (typeof value === "string" ? value : "");

function readDestination(raw: unknown): StreamDestination | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r["id"] !== "string" || !presetOf(text(r["preset"]))) return null;
  const checked = Array.isArray(r["checked"]) ? r["checked"].filter((c): c is string => typeof c === "string") : [];
  return { id: r["id"], preset: text(r["preset"]) as StreamDestination["preset"], name: text(r["name"]), server: text(r["server"]), key: text(r["key"]), checked };
}

/** A stored record, each field checked on its own: anything unexpected reads as its default. */
export function parseStreamSettings(json: string | null): StreamSettings {
  const out = defaults();
  let raw: Record<string, unknown>;
  try {
    const parsed: unknown = json === null ? null : JSON.parse(json);
    if (typeof parsed !== "object" || parsed === null) return out;
    raw = parsed as Record<string, unknown>;
  } catch {
    return out;
  }
  if (Array.isArray(raw["destinations"])) out.destinations = raw["destinations"].map(readDestination).filter((d): d is StreamDestination => d !== null);
  const ids = new Set(out.destinations.map((d) => d.id));
  if (Array.isArray(raw["chosen"])) out.chosen = raw["chosen"].filter((id): id is string => typeof id === "string" && ids.has(id));
  out.quality = oneOf(raw["quality"], ["720p", "1080p"] as const, "1080p");
  out.route = oneOf(raw["route"], ["velmora", "device"] as const, "device");
  out.delayMinutes = oneOf(raw["delayMinutes"], delayChoices, 0);
  out.chatMode = oneOf(raw["chatMode"], ["off", "signed-in", "anyone"] as const, "anyone");
  out.watchRewind = raw["watchRewind"] === true;
  out.watchAccess = oneOf(raw["watchAccess"], ["anyone", "signed-in", "org", "invited"] as const, "anyone");
  out.watchOrgId = typeof raw["watchOrgId"] === "string" ? raw["watchOrgId"] : null;
  out.watchInvites = text(raw["watchInvites"]);
  out.watchCode = text(raw["watchCode"]);
  // In the app a watch page means streaming through the service; in a browser there is no other way.
  out.watchPage = raw["watchPage"] === true && (!inApp() || out.route === "velmora");
  return out;
}

type KeychainCalls = {
  get(id: string): Promise<string | null>;
  set(id: string, key: string): Promise<unknown>;
  remove(id: string): Promise<unknown>;
};

const appKeychain: KeychainCalls = {
  get: (id) => keychainState.waitOn(invoke<string | null>("stream_key_get", { id })),
  set: (id, key) => keychainState.waitOn(invoke<null>("stream_key_set", { id, key })),
  remove: (id) => keychainState.waitOn(invoke<null>("stream_key_delete", { id })),
};

/**
 * Stream keys in the system keychain, one entry per destination id. Every call runs after the
 * ones asked before it, so a quick edit and removal reach the keychain in the order made.
 * In a browser there is no keychain: keys stay in web storage.
 */
export class StreamKeyStore {
  #queue: Promise<unknown> = Promise.resolve();
  readonly #held = new Map<string, string>();
  readonly #putting = new Set<string>();
  #warned = false;

  constructor(readonly calls: KeychainCalls | null = inApp() && keychainState.applies ? appKeychain : null) {}

  #then<T>(job: () => Promise<T>): Promise<T> {
    const next = this.#queue.then(job, job);
    this.#queue = next.catch(() => undefined);
    return next;
  }

  #failed(error: unknown): void {
    keychainState.failed(error);
    if (!this.#warned && !keychainState.applies) {
      this.#warned = true;
      console.warn("Stream keys stay in local storage:", error);
    }
  }

  /** Moves keys found in web storage into the keychain and fills in the others from it. */
  load(records: readonly StreamDestination[]): Promise<{ found: Map<string, string>; moved: boolean }> {
    return this.#then(async () => {
      const found = new Map<string, string>();
      let moved = false;
      const calls = this.calls;
      if (!calls) return { found, moved };
      for (const record of records) {
        if (keychainState.unavailable) break;
        try {
          if (record.key !== "") {
            await calls.set(record.id, record.key);
            this.#held.set(record.id, record.key);
            moved = true;
          } else {
            const key = await calls.get(record.id);
            if (key !== null && key !== "") {
              this.#held.set(record.id, key);
              found.set(record.id, key);
            }
          }
          keychainState.worked();
        } catch (error) {
          this.#failed(error);
          break;
        }
      }
      if (keychainState.unavailable && !keychainState.keepUnencrypted && records.some((r) => r.key !== "" && !this.#held.has(r.id)))
        keychainState.found("streamKeys");
      return { found, moved };
    });
  }

  /** Sets a destination's key (deletes it when empty). */
  put(id: string, key: string): Promise<void> {
    const calls = this.calls;
    if (!calls) return Promise.resolve();
    if (key !== "") this.#putting.add(id);
    return this.#then(async () => {
      try {
        if (keychainState.unavailable) {
          this.#held.delete(id);
          if (key !== "") keychainState.hold();
          return;
        }
        try {
          if (key === "") await calls.remove(id);
          else await calls.set(id, key);
          keychainState.worked();
          if (key === "") this.#held.delete(id);
          else this.#held.set(id, key);
        } catch (error) {
          this.#failed(error);
          this.#held.delete(id);
          if (key !== "") keychainState.hold();
        }
      } finally {
        this.#putting.delete(id);
      }
    });
  }

  remove(id: string): Promise<void> {
    const calls = this.calls;
    this.#held.delete(id);
    if (!calls) return Promise.resolve();
    return this.#then(async () => {
      if (keychainState.unavailable) return;
      try {
        await calls.remove(id);
      } catch (error) {
        this.#failed(error);
      }
    });
  }

  key(id: string): string | undefined {
    return this.#held.get(id);
  }

  /** A hidden key is not written to web storage. */
  hidden(id: string): boolean {
    if (!this.calls) return false;
    return this.#held.has(id) || this.#putting.has(id) || (keychainState.unavailable && !keychainState.keepUnencrypted);
  }

  /** Resolves once every call asked so far has run. */
  settled(): Promise<void> {
    return this.#queue.then(() => undefined);
  }
}

const keys = new StreamKeyStore();

function readStored(): StreamSettings {
  try {
    return parseStreamSettings(localStorage.getItem(storageKey));
  } catch {
    return defaults();
  }
}

/** The settings as this window knows them; keys the keychain holds are filled in memory only. */
export const streamSettings: StreamSettings = reactive(readStored());
let loaded: Promise<void> = Promise.resolve();

function write(): void {
  const record = { ...streamSettings, destinations: streamSettings.destinations.map((d) => (keys.hidden(d.id) ? { ...d, key: undefined } : d)) };
  try {
    localStorage.setItem(storageKey, JSON.stringify(record));
  } catch {
    // Storage blocked or full: the settings live on in memory for this run.
  }
}

function loadKeys(): void {
  const records = streamSettings.destinations.map((d) => ({ ...d }));
  loaded = keys.load(records).then(({ found, moved }) => {
    if (found.size > 0) streamSettings.destinations = streamSettings.destinations.map((d) => (found.has(d.id) ? { ...d, key: found.get(d.id)! } : d));
    if (moved) write();
  });
}

function apply(next: StreamSettings): void {
  Object.assign(streamSettings, next);
}

if (typeof window !== "undefined") {
  loadKeys();
  window.addEventListener("storage", (event) => {
    if (event.key !== storageKey) return;
    apply(readStored());
    loadKeys();
  });
}

function update(change: Partial<StreamSettings>): void {
  apply({ ...streamSettings, ...change });
  write();
}

/** Saves a destination (replacing one with its id, else adding it); its key goes to the keychain. */
export function saveDestination(record: StreamDestination): void {
  const list = [...streamSettings.destinations];
  const at = list.findIndex((d) => d.id === record.id);
  if (at >= 0) list[at] = { ...record };
  else list.push({ ...record });
  const putting = keys.put(record.id, record.key.trim());
  update({ destinations: list });
  void putting.then(write);
}

export function removeDestination(id: string): void {
  void keys.remove(id);
  update({ destinations: streamSettings.destinations.filter((d) => d.id !== id), chosen: streamSettings.chosen.filter((c) => c !== id) });
}

export function chooseDestinations(ids: readonly string[]): void {
  const known = new Set(streamSettings.destinations.map((d) => d.id));
  update({ chosen: ids.filter((id, i) => known.has(id) && ids.indexOf(id) === i) });
}

export function setQuality(quality: StreamQuality): void {
  update({ quality });
}

export function setWatchPage(on: boolean, chatMode?: ChatMode): void {
  update(chatMode === undefined ? { watchPage: on } : { watchPage: on, chatMode });
}

export function setChatMode(chatMode: ChatMode): void {
  update({ chatMode });
}

export function setRewind(watchRewind: boolean): void {
  update({ watchRewind });
}

export function setWatchAccess(change: Partial<Pick<StreamSettings, "watchAccess" | "watchOrgId" | "watchInvites" | "watchCode">>): void {
  update(change);
}

export function setRoute(route: StreamRoute, delayMinutes?: number): void {
  const delay = delayMinutes !== undefined && (delayChoices as readonly number[]).includes(delayMinutes) ? { delayMinutes } : {};
  update({ route, ...delay });
}

export function chosenDestinations(): StreamDestination[] {
  return streamSettings.chosen.map((id) => streamSettings.destinations.find((d) => d.id === id)).filter((d): d is StreamDestination => d !== undefined);
}

/** The same records with keys the keychain holds filled in, once its first load is done. */
export async function withStreamKeys(records: readonly StreamDestination[]): Promise<StreamDestination[]> {
  await loaded;
  return records.map((d) => (d.key === "" && keys.key(d.id) ? { ...d, key: keys.key(d.id)! } : { ...d }));
}

/** How a stream goes out: in the app as set, unless a watch page needs the service; in a browser always through it. */
export function streamRoute(): StreamRoute {
  if (!inApp()) return "velmora";
  return streamSettings.watchPage ? "velmora" : streamSettings.route;
}

/** Waits for the keychain work asked so far (for tests and for closing the dialog cleanly). */
export function streamKeysSettled(): Promise<void> {
  return keys.settled();
}
