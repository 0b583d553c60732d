import { invoke } from "../../framework/page/index";
import { CloudError } from "../cloud/index";
import { t } from "../i18n/index";
import { broadcastActive, broadcastApi, pieceService, type BroadcastRecord } from "./broadcast-api";
import { presetOf } from "./destinations";
import { nativePieceStore, PieceUploader, type BroadcastInput, type PieceStore, type UploadState } from "./piece-uploader";

// A broadcast sent through the service: its pieces go up in order while the
// service relays them to every destination and to the watch page. Every one
// under way is in `activeBroadcasts` until it is over, and 8 s longer so that
// panels can show how it ended.

/** A destination as the service relays to it. */
export interface RelayedDestination {
  id: string;
  name: string;
  preset: string;
  server: string;
  key: string;
}

export interface WatchOptions {
  chatMode: string;
  rewind?: boolean;
  access: string;
  orgId?: string;
  invites?: string[];
  code?: string | null;
}

export interface RelayOptions {
  delayMinutes: number;
  orgId?: string | null;
  startAt?: number | null;
  title?: string;
  durationSeconds?: number;
  input?: BroadcastInput;
  watch?: WatchOptions | null;
}

/**
 * A destination as the service lists it: the name the user gave, else its service's, as the
 * Go-live dialog shows it. The service refuses a destination without a name.
 */
export function relayedDestination(d: Pick<RelayedDestination, "name" | "preset" | "server" | "key">): { name: string; url: string; key: string } {
  const preset = presetOf(d.preset);
  return { name: d.name.trim() || (preset ? t(preset.name) : d.preset), url: d.server.trim(), key: d.key.trim() };
}

const refreshEvery = 4000;
const forgetAfter = 8000;

export const activeBroadcasts: RelayedBroadcast[] = [];

export class RelayedBroadcast {
  cloud: BroadcastRecord;
  upload: Pick<UploadState, "state" | "waiting" | "behindSeconds" | "error">;
  inputEnded = false;
  readonly destinations: RelayedDestination[];
  private readonly uploader: PieceUploader;
  private refresher: ReturnType<typeof setInterval> | undefined;
  private forgotten = false;

  private constructor(cloud: BroadcastRecord, destinations: RelayedDestination[], store?: PieceStore) {
    this.cloud = cloud;
    this.destinations = destinations;
    this.uploader = new PieceUploader(pieceService(cloud.id, cloud.input), store ?? nativePieceStore(cloud.id, cloud.input), (s) => {
      this.upload = { state: s.state, waiting: s.waiting, behindSeconds: s.behindSeconds, error: s.error };
      if (this.over) this.forget();
    });
    const s = this.uploader.state;
    this.upload = { state: s.state, waiting: s.waiting, behindSeconds: s.behindSeconds, error: s.error };
    activeBroadcasts.push(this);
    this.refresher = setInterval(() => void this.refresh(), refreshEvery);
  }

  get id(): string {
    return this.cloud.id;
  }

  /** Over: the service says so, and nothing is left to upload. */
  get over(): boolean {
    return !broadcastActive(this.cloud) && (this.upload.state === "done" || this.upload.state === "ended");
  }

  /** Makes the broadcast at the service and starts its uploader. */
  static async create(destinations: RelayedDestination[], options: RelayOptions, store?: PieceStore): Promise<RelayedBroadcast> {
    return new RelayedBroadcast(await RelayedBroadcast.make(destinations, options), destinations, store);
  }

  /** Takes over a broadcast already made (ahead of time, or by an earlier run). */
  static from(cloud: BroadcastRecord, destinations: RelayedDestination[], store?: PieceStore): RelayedBroadcast {
    return new RelayedBroadcast(cloud, destinations, store);
  }

  /** Makes the broadcast at the service, with its watch page when asked for. */
  static async make(destinations: RelayedDestination[], options: RelayOptions): Promise<BroadcastRecord> {
    const input = options.input ?? "ts";
    const body: Record<string, unknown> =
      options.startAt != null
        ? {
            kind: "video",
            startAt: options.startAt,
            ...(options.title ? { title: options.title } : {}),
            ...(options.durationSeconds != null ? { durationSeconds: Math.ceil(options.durationSeconds) } : {}),
            timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone,
          }
        : { kind: "live", delayMinutes: options.delayMinutes };
    if (input !== "ts") body["input"] = input;
    if (options.orgId) body["orgId"] = options.orgId;
    if (options.watch) body["watch"] = { ...options.watch, rewind: options.watch.rewind ?? false };
    body["destinations"] = destinations.map(relayedDestination);
    let made = await broadcastApi.create(body);
    if (options.watch && !made.watchUrl) {
      try {
        made = { ...made, ...(await broadcastApi.watch(made.id, { watchOn: true, ...options.watch })) };
      } catch (e) {
        if (destinations.length === 0) {
          await broadcastApi.remove(made.id).catch(() => {});
          throw e;
        }
      }
    }
    return { ...made, input };
  }

  /** A broadcast made elsewhere or earlier, ended at its last piece when it has one. */
  static adopt(cloud: BroadcastRecord, store?: PieceStore): RelayedBroadcast {
    const destinations = cloud.destinations.map(
      (d, i): RelayedDestination => ({ id: `${cloud.id}-${i}`, preset: "custom", name: d.name, server: "", key: "" }),
    );
    const b = new RelayedBroadcast(cloud, destinations, store);
    b.finish(cloud.lastSeq ?? -1);
    return b;
  }

  /** At start, signed in: uploads pieces left on disk, then follows broadcasts still under way. */
  static async restore(): Promise<void> {
    await RelayedBroadcast.resumeLeftovers();
    const soon = Date.now() + 3600_000;
    for (const cloud of await broadcastApi.list()) {
      if (activeBroadcasts.some((b) => b.id === cloud.id) || cloud.lastSeq === null) continue;
      if (cloud.state === "live" || (cloud.startAt ?? 0) < soon) RelayedBroadcast.adopt(cloud);
    }
  }

  /** Pieces cut before a crash go up for broadcasts still under way; the others are deleted. */
  static async resumeLeftovers(): Promise<void> {
    const left = await invoke<Array<[string, number[]]>>("live_pieces_left");
    for (const [name, seqs] of left) {
      if (activeBroadcasts.some((b) => b.id === name)) continue;
      const cloud = await broadcastApi.get(name).catch(() => null);
      if (!cloud || !broadcastActive(cloud)) {
        await invoke("live_pieces_clear", { name }).catch(() => {});
        continue;
      }
      const b = new RelayedBroadcast(cloud, [], nativePieceStore(name, cloud.input));
      for (const seq of seqs) b.piece(seq, 0);
      b.finish(seqs.length ? Math.max(...seqs) : -1);
    }
  }

  piece(seq: number, bytes: number): void {
    this.uploader.add(seq, bytes);
  }

  finish(lastSeq: number): void {
    this.inputEnded = true;
    this.uploader.finish(lastSeq);
  }

  async sendCaptions(cues: Array<{ start: number; end: number; text: string }>): Promise<void> {
    if (cues.length === 0) return;
    try {
      await broadcastApi.captions(this.id, cues);
    } catch {
      console.warn("The watch page's captions didn't go up.");
    }
  }

  /** Cancels the upload (its pieces are deleted) and ends or cancels the broadcast. */
  async stop(): Promise<void> {
    await this.uploader.cancel();
    const answer = await broadcastApi.remove(this.id).catch(() => null);
    if (answer) this.cloud = { ...answer, input: this.cloud.input };
    this.forget();
  }

  async refresh(): Promise<void> {
    try {
      const fresh = await broadcastApi.get(this.id);
      this.cloud = { ...fresh, input: this.cloud.input, watchUrl: fresh.watchUrl ?? this.cloud.watchUrl, hostUrl: fresh.hostUrl ?? this.cloud.hostUrl };
    } catch (e) {
      if (!(e instanceof CloudError)) throw e;
    }
    if (this.over) this.forget();
  }

  private forget(): void {
    if (this.forgotten) return;
    this.forgotten = true;
    clearInterval(this.refresher);
    setTimeout(() => {
      const at = activeBroadcasts.indexOf(this);
      if (at >= 0) activeBroadcasts.splice(at, 1);
    }, forgetAfter);
  }
}
