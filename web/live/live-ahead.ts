import { CloudError, errorText } from "../cloud/index";
import { broadcastApi, type BroadcastRecord } from "./broadcast-api";
import { RelayedBroadcast, type RelayedDestination, type RelayOptions } from "./relayed-broadcast";

// A broadcast made while the user is still choosing, so that its watch link
// exists before going live. Its id is kept in web storage until it is taken,
// so that one left by a closed window is deleted at the next start.

const storageKey = "velmora.liveAhead";

/** What a broadcast made ahead was made for: the same key means it can be taken as it is. */
export function aheadKey(destinations: readonly RelayedDestination[], options: RelayOptions): string {
  return JSON.stringify({
    d: destinations.map((d) => [d.name, d.server.trim(), d.key.trim()]),
    delay: options.delayMinutes,
    org: options.orgId ?? null,
    input: options.input ?? "ts",
    watch: options.watch ?? null,
  });
}

function storedId(): string | null {
  try {
    return localStorage.getItem(storageKey);
  } catch {
    return null;
  }
}
function store(id: string | null): void {
  try {
    if (id === null) localStorage.removeItem(storageKey);
    else localStorage.setItem(storageKey, id);
  } catch {
    // Without storage a leftover is only deleted by the service's own end of waiting broadcasts.
  }
}

class LiveAhead {
  cloud: BroadcastRecord | null = null;
  making = false;
  error: string | null = null;
  used = false;
  #key: string | null = null;
  #attempt = 0;

  async prepare(destinations: readonly RelayedDestination[], options: RelayOptions): Promise<void> {
    if (this.used) return;
    const key = aheadKey(destinations, options);
    if (key === this.#key && (this.cloud || this.making)) return;
    this.drop();
    this.#key = key;
    this.making = true;
    this.error = null;
    const attempt = ++this.#attempt;
    try {
      const made = await RelayedBroadcast.make([...destinations], options);
      if (attempt !== this.#attempt) {
        await broadcastApi.remove(made.id).catch(() => {});
      } else {
        this.cloud = made;
        store(made.id);
      }
    } catch (e) {
      if (attempt === this.#attempt) {
        this.#key = null;
        this.error = errorText(e);
      }
    } finally {
      if (attempt === this.#attempt) this.making = false;
    }
  }

  /** The broadcast made ahead, when it was made for these destinations and options. */
  take(destinations: readonly RelayedDestination[], options: RelayOptions): BroadcastRecord | null {
    this.used = true;
    store(null);
    const cloud = this.cloud;
    const matches = cloud !== null && this.#key === aheadKey(destinations, options);
    if (matches) {
      this.cloud = null;
      this.#key = null;
      return cloud;
    }
    this.drop();
    return null;
  }

  reset(): void {
    this.used = false;
    this.drop();
  }

  drop(): void {
    const cloud = this.cloud;
    this.cloud = null;
    this.#key = null;
    this.#attempt++;
    this.making = false;
    store(null);
    if (cloud) void broadcastApi.remove(cloud.id).catch(() => {});
  }

  /** Deletes a broadcast made ahead by an earlier run and never used. */
  async clearLeftOver(): Promise<void> {
    const id = storedId();
    if (!id || id === this.cloud?.id) return;
    try {
      const left = await broadcastApi.get(id);
      if (left.state === "waiting" && left.askedSeq === null) await broadcastApi.remove(id);
      store(null);
    } catch (e) {
      // Gone already; any other failure keeps the id for the next start.
      if (e instanceof CloudError && e.status === 404) store(null);
    }
  }
}

export const liveAhead = new LiveAhead();
