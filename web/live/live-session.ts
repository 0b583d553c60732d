// A broadcast run by the desktop shell: the pages build the FFmpeg argument lists, start the
// native session, follow its "live-status" events, feed it bytes and stop it.
import { invoke, listen, type UnlistenFn } from "../../framework/page/index";
import { keepWorking } from "../base/ffmpeg/keep-working";
import { workingH264Encoder } from "../base/ffmpeg/encoders";
import { inApp, notHereText, sendsRawBytes } from "../base/platform";
import { reactive } from "../base/reactive";
import { t } from "../i18n/index";
import { recorderKit } from "../library/recorder/media-recorder";
import { pickMimeType, videoTypes } from "../library/recorder/mime-types";
import type { MediaRecorderLike } from "../library/recorder/web-recorder";
import { liveAhead } from "./live-ahead";
import { RelayedBroadcast, type RelayOptions } from "./relayed-broadcast";
import { buildEncoderArgs, buildRelayArgs, streamFps, type StreamInput, type StreamQuality } from "./stream-args";

/** A destination as a broadcast needs it: where to send and with which key. */
export interface LiveDestination {
  id: string;
  name: string;
  preset: string;
  server: string;
  key: string;
}

export type { RelayOptions };

export type SessionState = "starting" | "live" | "stopping" | "ended" | "failed";
export type DestState = "connecting" | "live" | "retrying" | "failed" | "ended";

export interface DestinationStatus {
  id: string;
  state: DestState;
  retries: number;
  error: string | null;
  kbps: number;
  behind: boolean;
}

export interface LiveStatus {
  session: number;
  state: SessionState;
  error: string | null;
  seconds: number;
  speed: number | null;
  destinations: DestinationStatus[];
}

export interface PieceEvent {
  session: number;
  id: string;
  seq: number;
  bytes: number;
  last: boolean;
}

/** The service's own destination: it stands for streaming through the cloud, never for a relay. */
export const serviceDestinationId = "velmora";

const noEncoder = () => t("This copy of ffmpeg has no H.264 encoder to stream with.");

/** Base64 of a blob's bytes, as its data URL carries them. */
async function base64Of(blob: Blob): Promise<string> {
  const url = await new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.readAsDataURL(blob);
  });
  return url.slice(url.indexOf(",") + 1);
}

export class LiveSession {
  readonly status: { current: LiveStatus | null };
  #writes: Promise<void> = Promise.resolve();
  #inputOpen = true;
  #unlisten: UnlistenFn[];
  /** The highest piece announced, and whether the closing event came. */
  #highestPiece = -1;
  #piecesClosed = false;

  private constructor(
    readonly session: number,
    readonly destinations: readonly LiveDestination[],
    unlisten: UnlistenFn[],
    /** The broadcast the pieces go up to, when it streams through the cloud service. */
    readonly broadcast: RelayedBroadcast | null = null,
  ) {
    this.status = reactive<{ current: LiveStatus | null }>({ current: null });
    this.#unlisten = unlisten;
  }

  get over(): boolean {
    const state = this.status.current?.state;
    return state === "ended" || state === "failed";
  }

  /** Starts a broadcast of `input` to `destinations` (their keys filled in) at `quality`. */
  static async start(
    input: StreamInput,
    destinations: readonly LiveDestination[],
    quality: StreamQuality,
    relay: RelayOptions | null = null,
  ): Promise<LiveSession> {
    if (relay?.startAt && input.kind === "file") input = { ...input, ahead: true };
    const targets = destinations.filter((d) => d.id !== serviceDestinationId);
    const encoder = await workingH264Encoder();
    if (!encoder) throw new Error(noEncoder());
    // Through the service: the session writes pieces for the broadcast, which relays them on.
    // A broadcast made ahead for the same destinations and options (its watch link already shared) is used as it is.
    const ahead = relay ? liveAhead.take(targets, relay) : null;
    const broadcast = relay ? (ahead ? RelayedBroadcast.from(ahead, targets) : await RelayedBroadcast.create(targets, relay)) : null;

    // Listen first: events that come before the number is known are kept in arrival order.
    let session: LiveSession | null = null;
    const early: Array<{ status?: LiveStatus; piece?: PieceEvent }> = [];
    const unlisten: UnlistenFn[] = [];
    try {
      unlisten.push(
        await listen<LiveStatus>("live-status", (event) => {
          if (session) session.#onStatus(event.payload);
          else early.push({ status: event.payload });
        }),
      );
      if (broadcast)
        unlisten.push(
          await listen<PieceEvent>("live-piece", (event) => {
            if (session) session.#onPiece(event.payload);
            else early.push({ piece: event.payload });
          }),
        );
      const cues = input.kind === "file" ? (input.captions ?? []) : [];
      const plan = {
        encoderArgs: buildEncoderArgs(input, quality, encoder),
        fromStdin: input.kind === "stdin" || (input.kind === "screen" && (input.camera !== undefined || input.stdinFeed === true)),
        screen: input.kind === "screen",
        captions: cues.length > 0 ? { fps: streamFps, cues: cues.map(({ start, end, text }) => ({ start, end, text })) } : null,
        destinations: broadcast
          ? [{ id: serviceDestinationId, args: [], pieces: broadcast.id }]
          : targets.map((d) => ({ id: d.id, args: buildRelayArgs(d) })),
      };
      const number = await invoke<number>("live_start", { plan });
      await keepWorking(true);
      session = new LiveSession(number, targets, unlisten, broadcast);
      // A file's captions show beside the player on the broadcast's watch page.
      if (broadcast?.cloud.watchUrl && cues.length > 0) void broadcast.sendCaptions(cues.map(({ start, end, text }) => ({ start, end, text })));
      for (const e of early) {
        if (e.piece) session.#onPiece(e.piece);
        if (e.status) session.#onStatus(e.status);
      }
      return session;
    } catch (error) {
      for (const stop of unlisten) stop();
      await broadcast?.stop();
      throw error;
    }
  }

  #onPiece(piece: PieceEvent): void {
    if (piece.session !== this.session || !this.broadcast || this.#piecesClosed) return;
    if (piece.last) {
      this.#piecesClosed = true;
      this.broadcast.finish(piece.seq);
      return;
    }
    this.#highestPiece = Math.max(this.#highestPiece, piece.seq);
    this.broadcast.piece(piece.seq, piece.bytes);
  }

  #onStatus(status: LiveStatus): void {
    if (status.session !== this.session || this.#unlisten.length === 0) return;
    this.status.current = status;
    if (this.over) {
      for (const stop of this.#unlisten.splice(0)) stop();
      // A pieces worker that failed sends no closing event: the broadcast still ends, at the
      // last piece it wrote, rather than waiting for pieces that will never come.
      if (this.broadcast && !this.#piecesClosed) {
        this.#piecesClosed = true;
        this.broadcast.finish(this.#highestPiece);
      }
      void keepWorking(false);
    }
  }

  /** Sends a block of the input, after every earlier block; a failed write closes the input. */
  write(blob: Blob): Promise<void> {
    this.#writes = this.#writes.then(async () => {
      if (!this.#inputOpen) return;
      try {
        if (sendsRawBytes()) {
          const bytes = new Uint8Array(await blob.arrayBuffer());
          await invoke("live_write", bytes, { headers: { "x-live-session": String(this.session) } });
        } else {
          await invoke("live_write", { session: this.session, base64: await base64Of(blob) });
        }
      } catch {
        // The session's status says what went wrong; later blocks have nowhere to go.
        this.#inputOpen = false;
      }
    });
    return this.#writes;
  }

  /** Waits for the pending writes, closes the input and asks the shell to end the broadcast. */
  async stop(): Promise<void> {
    await this.#writes;
    this.#inputOpen = false;
    await invoke("live_stop", { session: this.session });
  }
}

/** Starts a broadcast from the recording screens; in the app it streams from this computer. */
export async function startBroadcast(
  destinations: readonly LiveDestination[],
  input: StreamInput,
  quality: StreamQuality,
  relay: RelayOptions | null = null,
): Promise<LiveSession> {
  const targets = destinations.filter((d) => d.id !== serviceDestinationId);
  // A browser streams only through the cloud service, with a recorder of its own; neither is here.
  if (!inApp()) throw new Error(notHereText("live", undefined, t("it can't record a stream to send")));
  return LiveSession.start(input, targets, quality, relay);
}

/** Recorder options a session brings with it (a relayed broadcast's); none for the shell's. */
export interface SessionRecorderOptions {
  mimeType: string;
  bitsPerSecond?: number;
  videoBitsPerSecond?: number;
  audioBitsPerSecond?: number;
  videoKeyFrameIntervalDuration?: number;
}

export interface LiveSink {
  write(blob: Blob): Promise<void>;
  recorderOptions?: SessionRecorderOptions | null;
}

/** Records a media stream and sends every chunk to a session. */
export class LiveRecorder {
  #recorder: MediaRecorderLike | null = null;
  #stopped: Promise<void> | null = null;

  constructor(
    readonly stream: MediaStream,
    readonly session: LiveSink,
  ) {}

  async start(): Promise<void> {
    const kit = await recorderKit();
    const given = this.session.recorderOptions ?? null;
    const options = given ?? { mimeType: pickMimeType(undefined, videoTypes(), kit), bitsPerSecond: 6_000_000 };
    if (!kit) throw new Error(t("MediaRecorder is not available in this environment."));
    const recorder = kit.create(this.stream, options);
    recorder.addEventListener("dataavailable", (event) => {
      const data = (event as BlobEvent).data;
      if (data && data.size > 0) void this.session.write(data);
    });
    this.#stopped = new Promise<void>((resolve) => {
      recorder.addEventListener("stop", () => resolve());
      recorder.addEventListener("error", () => resolve());
    });
    this.#recorder = recorder;
    recorder.start(given ? 2000 : 250);
  }

  /** Ends the recorder and waits for its last chunk, also when it failed. */
  async stop(): Promise<void> {
    const recorder = this.#recorder;
    if (!recorder) return;
    if (recorder.state !== "inactive") recorder.stop();
    await this.#stopped;
  }
}
