// A joined device's side of a multi-device session: its role, the host's state and script, and
// the messages it sends (hello every 20 s, commands, heard words, its connection log).
import { reactive } from "../../base/reactive";
import { CameraSender, type SenderState } from "./camera-sender";
import type { ConnectionLog } from "./connection-log";
import { IceCache, type IceAnswer } from "./ice-cache";
import { helloEvery, peerQuietLimit } from "./peers";
import {
  encodeRelayMessage,
  otherVersion,
  parseRelayMessage,
  type Ask,
  type Kind,
  type RelayMessage,
  type Role,
  type ScriptInfo,
  type SessionState,
} from "./messages";
import { RelaySocket, type SocketState } from "./relay-socket";
import { PieceAssembler } from "./script-pieces";
import type { TakeRecorder } from "./take-recorder";
import { FeedSender, type FeedState } from "./feed-sender";
import type { RecorderKit } from "../../library/recorder/media-recorder";

/** How long a device-to-device camera may take to connect before its picture goes through the cloud. */
export const cloudFallbackAfter = 15_000;

export const guestTimings = { hello: helloEvery, hostQuiet: peerQuietLimit, needAgain: 10_000, logEvery: 5_000 };
const logBatchLines = 60;
const logBatchChars = 8_000;

export interface GuestSessionOptions {
  room: string;
  id: string;
  kind: Kind;
  /** The room's socket address without the peer. */
  url: string;
  log: ConnectionLog;
  openSocket?: (url: string) => WebSocket;
  /** The room's ICE servers from the cloud. */
  ice?: () => Promise<IceAnswer>;
  /** Makes a peer connection; absent where this page has no WebRTC. */
  makePeer?: (servers: RTCIceServer[]) => RTCPeerConnection;
  /** Records this camera's own take; absent where this page can't record. */
  takes?: TakeRecorder;
  /** The recorder for a feed through the cloud; absent where this page can't record. */
  kit?: () => Promise<RecorderKit | null>;
  now?: () => number;
}

export class GuestSession {
  readonly view = reactive<{
    role: Role;
    choosing: boolean;
    state: SessionState | null;
    script: { info: ScriptInfo; text: string } | null;
    ended: boolean;
    otherVersion: boolean;
    hostQuiet: boolean;
    connection: SocketState;
    /** How this camera's picture travels, once a path is chosen. */
    via: "rtc" | "relay" | null;
    sender: SenderState;
    feed: FeedState;
    /** Set when this camera has no path to the host. */
    cantSend: boolean;
  }>({
    role: "remote",
    choosing: true,
    state: null,
    script: null,
    ended: false,
    otherVersion: false,
    hostQuiet: false,
    connection: "closed",
    via: null,
    sender: "off",
    feed: "off",
    cantSend: false,
  });

  readonly id: string;
  #o: GuestSessionOptions;
  #socket: RelaySocket;
  #timers: ReturnType<typeof setInterval>[] = [];
  #heardHost = 0;
  #pieces = new PieceAssembler();
  #asked = new Map<string, number>();
  #logSent = 0;
  #summary = "";
  #tracks: { video: MediaStreamTrack | null; sound: MediaStreamTrack | null } | null = null;
  #sender: CameraSender | null = null;
  /** Connection attempts made by earlier senders: the host only takes a higher number. */
  #attempts = 0;
  #feed: FeedSender | null = null;
  #fallback: ReturnType<typeof setTimeout> | null = null;
  #ice: IceCache;

  constructor(options: GuestSessionOptions) {
    this.#o = options;
    this.id = options.id;
    this.#ice = new IceCache(() => options.ice?.() ?? Promise.resolve({}), options.now);
    const url = new URL(options.url);
    url.searchParams.set("peer", options.id);
    this.#socket = new RelaySocket({
      url: url.toString(),
      log: options.log,
      open: options.openSocket,
      now: options.now,
      onState: (state) => (this.view.connection = state),
      onOpen: () => this.#hello(),
      onMessage: (text) => this.#receive(text),
    });
  }

  #now(): number {
    return this.#o.now?.() ?? Date.now();
  }

  get connection(): SocketState {
    return this.view.connection;
  }

  join(): void {
    this.#o.log.note(`session: joining room ${this.#o.room} as ${this.id}`);
    this.#heardHost = this.#now();
    this.#socket.start();
    this.#timers.push(
      setInterval(() => {
        this.#hello();
        if (this.view.role === "camera" && !this.view.choosing) this.#socket.probe();
        const quiet = this.#now() - this.#heardHost > guestTimings.hostQuiet;
        if (quiet !== this.view.hostQuiet) {
          this.view.hostQuiet = quiet;
          this.#o.log.note(quiet ? "host: quiet" : "host: heard again");
        }
        this.#askForScript();
        if (this.view.via === "rtc") {
          if (this.#sender?.state === "failed" && this.view.state?.relays && this.#o.kit) this.#useCloud();
          else this.#sender?.check();
        }
      }, guestTimings.hello),
      setInterval(() => this.#sendLog(), guestTimings.logEvery),
    );
  }

  leave(): void {
    this.#o.log.note("session: leaving");
    this.#sendLog();
    this.#send({ t: "bye", id: this.id });
    this.#stop();
  }

  probe(): void {
    this.#socket.probe();
  }

  #stop(): void {
    this.stopCamera();
    for (const timer of this.#timers) clearInterval(timer);
    this.#timers = [];
    this.#socket.stop();
  }

  setRole(role: Role): boolean {
    if (role === this.view.role && !this.view.choosing) return false;
    if (this.recorded && role !== "camera") return false;
    if (this.view.role === "camera" && role !== "camera") this.stopCamera();
    this.view.role = role;
    this.view.choosing = false;
    this.#o.log.note(`role: ${role}`);
    this.#hello();
    this.#askForScript();
    return true;
  }

  /** This camera's own-take recorder, where the page can record. */
  get takes(): TakeRecorder | undefined {
    return this.#o.takes;
  }

  /** Whether this camera's picture is being recorded on the host. */
  get recorded(): boolean {
    const state = this.view.state;
    if (!state?.recording || this.view.role !== "camera") return false;
    if (state.take?.camera === this.id) return true;
    if (state.recordingCamera === undefined) return this.view.via !== null;
    return state.recordingCamera === this.id;
  }

  /** Whether the host lists this camera's picture as arriving. */
  get live(): boolean {
    return this.view.state?.peers.find((peer) => peer.id === this.id)?.live === true;
  }

  /** Sends these tracks as this device's camera; the path is chosen once the host's state is known. */
  sendCamera(video: MediaStreamTrack | null, sound: MediaStreamTrack | null): void {
    const micChanged = (this.#tracks?.sound ?? null) !== null !== (sound !== null);
    this.#tracks = { video, sound };
    this.#sender?.setTracks(video, sound);
    this.#feed?.start(video, sound);
    if (micChanged) this.#hello();
    this.#choosePath();
  }

  stopCamera(): void {
    this.#attempts = Math.max(this.#attempts, this.#sender?.attempt ?? 0);
    this.#o.takes?.stop();
    this.#tracks = null;
    this.#sender?.stop();
    this.#sender = null;
    this.#feed?.stop();
    this.#feed = null;
    if (this.#fallback) clearTimeout(this.#fallback);
    this.#fallback = null;
    this.view.via = null;
    this.view.sender = "off";
    this.view.feed = "off";
    this.view.cantSend = false;
  }

  #choosePath(): void {
    const state = this.view.state;
    if (!this.#tracks || this.view.via !== null || !state || this.view.role !== "camera") return;
    if (state.cameras && this.#o.makePeer) {
      this.view.via = "rtc";
      this.view.cantSend = false;
      this.#o.log.note("camera: sending device to device");
      this.#sender = new CameraSender({
        id: this.id,
        send: (message) => void this.#send(message),
        makePeer: this.#o.makePeer,
        ice: () => this.#ice.get(),
        log: this.#o.log,
        now: this.#o.now,
        onState: (state) => (this.view.sender = state),
        onChannel: (channel) => this.#o.takes?.setChannel(channel),
        attemptsBefore: this.#attempts,
      });
      this.#sender.setTracks(this.#tracks.video, this.#tracks.sound);
      void this.#sender.connect();
      if (state.relays && this.#o.kit) {
        this.#fallback = setTimeout(() => {
          this.#fallback = null;
          if (this.view.via === "rtc" && this.#sender?.state !== "connected") this.#useCloud();
        }, cloudFallbackAfter);
      }
      return;
    }
    if (state.relays && this.#o.kit) {
      this.#useCloud();
      return;
    }
    if (!this.view.cantSend) this.#o.log.note("camera: no way to send the picture to the other device");
    this.view.cantSend = true;
  }

  /** Sends the picture through the cloud from now on. */
  #useCloud(): void {
    const tracks = this.#tracks;
    if (!tracks || !this.#o.kit) return;
    this.#sender?.stop();
    this.#attempts = Math.max(this.#attempts, this.#sender?.attempt ?? 0);
    this.#sender = null;
    this.view.sender = "off";
    this.view.via = "relay";
    this.view.cantSend = false;
    this.#o.log.note("camera: sending through the cloud");
    this.#feed = new FeedSender({
      id: this.id,
      send: (message) => this.#send(message),
      sendBytes: (bytes) => this.#socket.send(bytes),
      queued: () => this.#socket.queued,
      kit: this.#o.kit,
      log: this.#o.log,
      onState: (state) => (this.view.feed = state),
    });
    this.#feed.start(tracks.video, tracks.sound);
  }

  ask(ask: Ask): void {
    this.#send({ t: "ask", id: this.id, ask });
  }

  report(word: number): void {
    this.#send({ t: "at", id: this.id, word });
  }

  #send(message: RelayMessage): boolean {
    return this.#socket.send(encodeRelayMessage(message));
  }

  #hello(): void {
    const hello: RelayMessage = { t: "hello", id: this.id, role: this.view.role, kind: this.#o.kind, takes: false };
    if (this.view.choosing) hello.choosing = true;
    if (this.view.role === "camera" && !this.view.choosing) {
      hello.mic = (this.#tracks?.sound ?? null) !== null;
      hello.takes = this.#o.takes !== undefined;
    }
    this.#send(hello);
  }

  #askForScript(): void {
    const info = this.view.state?.script;
    if (!info || this.view.choosing || this.view.role === "camera") return;
    if (this.view.script?.info.rev === info.rev) return;
    const last = this.#asked.get(info.rev);
    if (last !== undefined && this.#now() - last < guestTimings.needAgain) return;
    this.#asked.set(info.rev, this.#now());
    this.#send({ t: "need", id: this.id, rev: info.rev });
  }

  #sendLog(): void {
    const log = this.#o.log;
    while (this.#logSent < log.count && this.#socket.state === "open" && this.#socket.queued <= 64 * 1024) {
      const { from, lines } = log.since(this.#logSent);
      const batch: string[] = [];
      let chars = 0;
      for (const line of lines) {
        if (batch.length >= logBatchLines || chars + line.length + 4 > logBatchChars) break;
        batch.push(line);
        chars += line.length + 4;
      }
      if (!batch.length || !this.#send({ t: "log", id: this.id, lines: batch })) return;
      this.#logSent = from + batch.length;
    }
  }

  #receive(text: string): void {
    const message = parseRelayMessage(text);
    if (message === otherVersion) {
      if (!this.view.otherVersion) this.#o.log.note("host: speaks another version");
      this.view.otherVersion = true;
      return;
    }
    if (!message) return;
    switch (message.t) {
      case "state":
        this.#heard();
        this.view.otherVersion = false;
        this.#onState(message.s);
        break;
      case "piece": {
        const whole = this.#pieces.add(message);
        const info = this.view.state?.script;
        if (whole !== null && info && info.rev === message.rev) {
          this.view.script = { info, text: whole };
          this.#o.log.note(`script: ${whole.length} characters arrived`);
        }
        break;
      }
      case "rtc":
        this.#sender?.receive(message);
        break;
      case "again":
        if (message.id === this.id) this.#feed?.again();
        break;
      case "who":
        this.#heard();
        this.#hello();
        break;
      case "end":
        this.#o.log.note("session: ended by the host");
        this.view.ended = true;
        this.#stop();
        break;
      default:
        break;
    }
  }

  #heard(): void {
    this.#heardHost = this.#now();
    if (this.view.hostQuiet) {
      this.view.hostQuiet = false;
      this.#o.log.note("host: heard again");
    }
  }

  #onState(state: SessionState): void {
    this.view.state = state;
    const listed = state.peers.some((peer) => peer.id === this.id);
    const summary = [
      state.prompter ? "prompter open" : "prompter closed",
      state.recording ? "recording" : "not recording",
      listed ? "this device listed" : "this device not listed",
      `camera paths: ${[state.cameras && "direct", state.relays && "cloud"].filter(Boolean).join(" and ") || "none"}`,
    ].join(", ");
    if (summary !== this.#summary) {
      this.#summary = summary;
      this.#o.log.note(`host: ${summary}`);
    }
    if (!state.script) this.view.script = null;
    if (!listed) this.#hello();
    this.#askForScript();
    if (this.view.via === "rtc" && this.#sender?.state === "off") void this.#sender.connect();
    this.#choosePath();
    this.#ownTake(state);
  }

  /** Records this camera's own take while the host's state names it, and stops when it doesn't. */
  #ownTake(state: SessionState): void {
    const takes = this.#o.takes;
    if (!takes) return;
    const take = state.take;
    if (take && take.camera === this.id && this.view.role === "camera" && this.view.via === "rtc" && this.#tracks?.video) {
      // A take recorded already waits to be sent.
      if (takes.take !== take.id) {
        const tracks = [this.#tracks.video, ...(this.#tracks.sound ? [this.#tracks.sound] : [])];
        void takes.start(take.id, new MediaStream(tracks), take.type);
      }
    } else if (takes.recording) {
      takes.stop();
    }
  }
}

