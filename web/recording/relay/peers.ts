// The guests a device has heard from lately; a guest quiet for more than 50 s has gone.
import type { PeerInfo } from "./messages";

export const peerQuietLimit = 50_000;
export const helloEvery = 20_000;

export class PeerRegistry {
  #peers = new Map<string, { peer: PeerInfo; heard: number }>();

  /** Stores the peer; true when it is new or its role, kind, mic, takes or choosing changed. */
  heard(peer: PeerInfo, time: number): boolean {
    const old = this.#peers.get(peer.id)?.peer;
    this.#peers.set(peer.id, { peer, heard: time });
    return (
      !old ||
      old.role !== peer.role ||
      old.kind !== peer.kind ||
      old.mic !== peer.mic ||
      old.takes !== peer.takes ||
      old.choosing !== peer.choosing
    );
  }

  touch(id: string, time: number): void {
    const entry = this.#peers.get(id);
    if (entry) entry.heard = time;
  }

  has(id: string): boolean {
    return this.#peers.has(id);
  }

  get(id: string): PeerInfo | undefined {
    return this.#peers.get(id)?.peer;
  }

  drop(id: string): boolean {
    return this.#peers.delete(id);
  }

  sweep(now: number): boolean {
    let removed = false;
    for (const [id, entry] of this.#peers) {
      if (now - entry.heard > peerQuietLimit) {
        this.#peers.delete(id);
        removed = true;
      }
    }
    return removed;
  }

  clear(): void {
    this.#peers.clear();
  }

  list(): PeerInfo[] {
    return [...this.#peers.values()].map((e) => e.peer);
  }
}
