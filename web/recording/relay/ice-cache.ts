// The ICE servers of a room, asked of the cloud once and kept while they are fresh: half their
// lifetime when the cloud gives some, ten minutes of the public STUN server when it gives none, and
// a minute of it when the cloud couldn't be asked. Callers that ask together share one request.

export const publicStun: RTCIceServer[] = [{ urls: "stun:stun.cloudflare.com:3478" }];

export interface IceAnswer {
  iceServers?: RTCIceServer[];
  ttl?: number;
}

export class IceCache {
  #fetch: () => Promise<IceAnswer>;
  #now: () => number;
  #servers: RTCIceServer[] | null = null;
  #until = 0;
  #asking: Promise<RTCIceServer[]> | null = null;

  constructor(fetch: () => Promise<IceAnswer>, now: () => number = Date.now) {
    this.#fetch = fetch;
    this.#now = now;
  }

  get(): Promise<RTCIceServer[]> {
    if (this.#servers && this.#now() < this.#until) return Promise.resolve(this.#servers);
    this.#asking ??= this.#ask().finally(() => (this.#asking = null));
    return this.#asking;
  }

  async #ask(): Promise<RTCIceServer[]> {
    let servers: RTCIceServer[];
    let keepFor: number;
    try {
      const answer = await this.#fetch();
      const given = Array.isArray(answer.iceServers) ? answer.iceServers : [];
      if (given.length > 0 && typeof answer.ttl === "number" && answer.ttl > 0) {
        servers = given;
        keepFor = (answer.ttl / 2) * 1000;
      } else {
        servers = publicStun;
        keepFor = 10 * 60_000;
      }
    } catch {
      servers = publicStun;
      keepFor = 60_000;
    }
    this.#servers = servers;
    this.#until = this.#now() + keepFor;
    return servers;
  }
}
