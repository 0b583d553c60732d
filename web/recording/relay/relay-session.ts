// The host's side of a multi-device session: the room, its socket, the guests, and the prompter's
// state sent to them, at most one state every 80 ms.
import { reactive } from "../../base/reactive";
import type { PrompterHandlers, PrompterState } from "../../base/relay-host";
import { CameraReceiver, type CameraEntry } from "./camera-receiver";
import { ConnectionLog } from "./connection-log";
import { FeedPlayer } from "./feed-player";
import { IceCache, type IceAnswer } from "./ice-cache";
import { encodeRelayMessage, hostId, kindNames, parseRelayMessage, randomId, roleNames, type PeerInfo, type RelayMessage, type SessionState, type TakeInfo } from "./messages";
import { PeerRegistry } from "./peers";
import { RelaySocket, type SocketState } from "./relay-socket";
import { scriptPieces, scriptRevision } from "./script-pieces";
import { TakeReceiver, type TakeSink, type Transfer } from "./take-receiver";
import { cloudOriginOf, environmentLines, probeCloud } from "./watchers";

export const sessionTimings = { stateEvery: 80, sweepEvery: 20_000, probeEvery: 30_000, prompterGrace: 1_500 };
const guestLogLines = 3_000;
const guestLogsKept = 8;

export interface RelaySessionDeps {
  log: ConnectionLog;
  /** Opens a room: its id and socket address; throws with a sentence on failure. */
  openRoom(): Promise<{ room: string; url: string }>;
  /** The origin the web join link starts with. */
  joinBase: string;
  /** Whether guests' pictures may come through the cloud to this device. */
  relays: boolean;
  /** Makes a peer connection; absent where this page has no WebRTC, so cameras can't send here. */
  makePeer?: (servers: RTCIceServer[]) => RTCPeerConnection;
  /** The room's ICE servers from the cloud. */
  ice?: (room: string) => Promise<IceAnswer>;
  onPrompterClosed?(who: string, plural: boolean, end: () => void): void;
  /** Where joined cameras' own takes go, and what the page says as they arrive. */
  takes?: {
    open(path: string, type: string): Promise<TakeSink>;
    onStart?(transfer: Transfer): void;
    onDone?(transfer: Transfer): void;
    onFailed?(transfer: Transfer): void;
  };
  openSocket?: (url: string) => WebSocket;
  now?: () => number;
}

interface GuestLog {
  label: string;
  lines: string[];
  gone: boolean;
}

export class RelaySession {
  readonly view = reactive<{
    status: "off" | "starting" | "on";
    error: string | null;
    room: string | null;
    peers: PeerInfo[];
    connection: SocketState;
    prompterOpen: boolean;
    cameras: CameraEntry[];
    transfers: Transfer[];
  }>({ status: "off", error: null, room: null, peers: [], connection: "closed", prompterOpen: false, cameras: [], transfers: [] });

  #d: RelaySessionDeps;
  #peers = new PeerRegistry();
  #socket: RelaySocket | null = null;
  #published: PrompterState | null = null;
  #scriptInfo: { key: string; rev: string } | null = null;
  #seq = 0;
  #lastSent = -Infinity;
  #stateTimer: ReturnType<typeof setTimeout> | null = null;
  #sweep: ReturnType<typeof setInterval> | null = null;
  #lastProbe = -Infinity;
  #handlers: PrompterHandlers | null = null;
  #closing: ReturnType<typeof setTimeout> | null = null;
  #toastedRoom: string | null = null;
  #recording = false;
  #recordingCamera: string | null = null;
  #take: TakeInfo | null = null;
  #guestLogs = new Map<string, GuestLog>();
  #stopWake: (() => void) | null = null;
  #ice: IceCache | null = null;
  #receiver: CameraReceiver;
  #takes: TakeReceiver;
  #player: FeedPlayer | null;
  /** Each take made in this session, by the camera that records it. */
  #takeCameras = new Map<string, string>();

  constructor(deps: RelaySessionDeps) {
    this.#d = deps;
    this.#receiver = new CameraReceiver({
      makePeer: (servers) => this.#d.makePeer!(servers),
      ice: () => this.#ice?.get() ?? Promise.resolve([]),
      send: (message) => void this.#send(message),
      log: deps.log,
      now: deps.now,
      onChange: () => this.#camerasChanged(),
      onChannel: (camera, channel) => this.#takes.setChannel(camera, channel),
    });
    this.#player = deps.relays
      ? new FeedPlayer({
          send: (message) => void this.#send(message),
          log: deps.log,
          now: deps.now,
          set: (entry) => this.#receiver.set(entry),
          changed: () => this.#camerasChanged(),
        })
      : null;
    this.#takes = new TakeReceiver({
      open: (path, type) => {
        if (!deps.takes) throw new Error("This device can't keep a camera's recording.");
        return deps.takes.open(path, type);
      },
      log: deps.log,
      now: deps.now,
      onChange: () => (this.view.transfers = this.#takes.transfers),
      onStart: (transfer) => deps.takes?.onStart?.(transfer),
      onDone: (transfer) => deps.takes?.onDone?.(transfer),
      onFailed: (transfer) => deps.takes?.onFailed?.(transfer),
    });
  }

  /** Whether guests can send their camera device to device. */
  get takesCameras(): boolean {
    return this.#d.makePeer !== undefined;
  }

  #camerasChanged(): void {
    const before = JSON.stringify(this.view.cameras.map((c) => [c.id, c.state]));
    this.view.cameras = this.#receiver.list().map((entry) => ({ ...entry }));
    if (JSON.stringify(this.view.cameras.map((c) => [c.id, c.state])) !== before) this.#sendState();
  }

  get log(): ConnectionLog {
    return this.#d.log;
  }

  #now(): number {
    return this.#d.now?.() ?? Date.now();
  }

  get joinUrl(): string | null {
    return this.view.room ? `${this.#d.joinBase}/j/${this.view.room}` : null;
  }

  async start(): Promise<void> {
    if (this.view.status !== "off") return;
    this.view.status = "starting";
    this.view.error = null;
    const log = this.#d.log;
    log.note("session: starting");
    for (const line of environmentLines()) log.note(line);
    let opened: { room: string; url: string };
    try {
      opened = await this.#d.openRoom();
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      this.view.status = "off";
      this.view.error = message;
      log.note(`session: couldn't start: ${message}`);
      return;
    }
    if (this.view.status !== "starting") return; // ended while the room was being opened
    this.view.room = opened.room;
    this.view.status = "on";
    log.note(`session: room ${opened.room}`);
    const paths = [this.takesCameras && "device to device", this.#d.relays && "through the cloud"].filter(Boolean);
    log.note(`session: camera paths offered: ${paths.join(" and ") || "none (this device can't receive camera video)"}`);
    const room = opened.room;
    this.#ice = new IceCache(() => this.#d.ice?.(room) ?? Promise.resolve({}), this.#d.now);
    const url = new URL(opened.url);
    url.searchParams.set("peer", randomId());
    if (this.#d.relays) url.searchParams.set("bytes", "1");
    const origin = cloudOriginOf(opened.url);
    this.#socket = new RelaySocket({
      url: url.toString(),
      log,
      open: this.#d.openSocket,
      now: this.#d.now,
      onState: (state) => (this.view.connection = state),
      onOpen: () => {
        this.#send({ t: "who" });
        this.#sendStateNow();
      },
      onMessage: (text) => this.#receive(text),
      onBytes: (bytes) => this.#player?.bytes(bytes),
      onLost: () => {
        if (this.#now() - this.#lastProbe < sessionTimings.probeEvery) return;
        this.#lastProbe = this.#now();
        void probeCloud(log, origin);
      },
    });
    this.#socket.start();
    this.#stopWake = this.#watchWakeUps();
    this.#sweep = setInterval(() => {
      if (this.#peers.sweep(this.#now())) this.#updatePeers();
      this.#takes.check();
      this.#sendState();
    }, sessionTimings.sweepEvery);
  }

  end(): void {
    if (this.view.status === "off") return;
    this.#d.log.note("session: ended");
    this.#socket?.finish(encodeRelayMessage({ t: "end" }));
    this.#socket = null;
    if (this.#stateTimer) clearTimeout(this.#stateTimer);
    if (this.#sweep) clearInterval(this.#sweep);
    this.#stateTimer = this.#sweep = null;
    this.#stopWake?.();
    this.#stopWake = null;
    this.#peers.clear();
    this.#player?.clear();
    this.#receiver.clear();
    this.#takes.clear();
    this.#takeCameras.clear();
    this.#ice = null;
    this.#take = null;
    this.#recordingCamera = null;
    this.view.peers = [];
    this.view.room = null;
    this.view.status = "off";
    this.view.connection = "closed";
  }

  #watchWakeUps(): () => void {
    const probe = () => this.#socket?.probe();
    const visible = () => document.visibilityState === "visible" && probe();
    window.addEventListener("online", probe);
    window.addEventListener("pageshow", probe);
    document.addEventListener("visibilitychange", visible);
    return () => {
      window.removeEventListener("online", probe);
      window.removeEventListener("pageshow", probe);
      document.removeEventListener("visibilitychange", visible);
    };
  }

  // ----- the prompter

  publish(state: PrompterState): void {
    this.#published = state;
    this.#sendState();
  }

  attach(handlers: PrompterHandlers): () => void {
    this.#handlers = handlers;
    if (this.#closing) clearTimeout(this.#closing);
    this.#closing = null;
    if (!this.view.prompterOpen) {
      this.view.prompterOpen = true;
      this.#d.log.note("prompter: open");
      this.#sendState();
    }
    return () => {
      if (this.#handlers !== handlers) return;
      this.#closing = setTimeout(() => {
        this.#closing = null;
        this.#handlers = null;
        this.view.prompterOpen = false;
        this.#d.log.note("prompter: closed");
        this.#sendState();
        const peers = this.#peers.list();
        if (this.view.status === "on" && peers.length > 0 && this.#toastedRoom !== this.view.room) {
          this.#toastedRoom = this.view.room;
          const who = peers.length === 1 ? `The ${kindNames[peers[0]!.kind]}` : `${peers.length} other devices`;
          this.#d.onPrompterClosed?.(who, peers.length > 1, () => this.end());
        }
      }, sessionTimings.prompterGrace);
    };
  }

  // ----- recording

  setRecording(recording: boolean): void {
    if (this.#recording === recording) return;
    this.#recording = recording;
    this.#sendState();
  }

  setRecordingCamera(id: string | null): void {
    if (this.#recordingCamera === id) return;
    this.#recordingCamera = id;
    this.#sendState();
  }

  get recordingCamera(): string | null {
    return this.#recordingCamera;
  }

  /**
   * Asks a joined camera to record its own take of `type` beside the host's recording; only a
   * camera that said it can, and whose picture comes device to device. Answers the take's id.
   */
  startTake(camera: string, type: string): string | null {
    const peer = this.#peers.get(camera);
    const entry = this.#receiver.get(camera);
    if (this.view.status !== "on" || !peer?.takes || !entry || entry.relayed) return null;
    const id = randomId();
    this.#take = { id, camera, type: type.slice(0, 100) };
    this.#takeCameras.set(id, camera);
    this.#d.log.note(`take ${id.slice(0, 6)}: asked of ${this.#describe(peer, camera)}`);
    this.#sendState();
    return id;
  }

  stopTake(): void {
    if (!this.#take) return;
    this.#take = null;
    this.#sendState();
  }

  get takeCamera(): string | null {
    return this.#take?.camera ?? null;
  }

  /** The host's recording of take `id` was saved at `path`: the camera's own take will replace it. */
  takeSaved(id: string, path: string): void {
    const camera = this.#takeCameras.get(id);
    if (camera && this.view.status === "on") this.#takes.expect(id, camera, path);
  }

  /** The host's recording of take `id` was discarded: the camera may forget its take. */
  takeDropped(id: string): void {
    const camera = this.#takeCameras.get(id);
    if (camera) this.#takes.drop(camera, id);
  }

  // ----- state

  get state(): SessionState {
    const p = this.#published;
    let script: SessionState["script"] = null;
    if (p?.script) {
      const key = JSON.stringify([p.script.id, p.script.title, p.script.format, p.script.text]);
      if (this.#scriptInfo?.key !== key) this.#scriptInfo = { key, rev: scriptRevision(p.script.text) };
      script = { id: p.script.id, title: p.script.title, format: p.script.format, rev: this.#scriptInfo.rev };
    }
    return {
      seq: this.#seq,
      script,
      position: p?.position ?? -1,
      playing: p?.playing ?? false,
      mode: p?.mode ?? "timed",
      wpm: p?.wpm ?? 150,
      textScale: p?.textScale ?? 1,
      mirror: p?.mirror ?? false,
      font: (["standard", "opendyslexic", "lexend"].includes(p?.font ?? "") ? p!.font : "standard") as SessionState["font"],
      peers: this.#peers
        .list()
        .map((peer) => (peer.role === "camera" && !peer.choosing ? { ...peer, live: this.#receiver.get(peer.id)?.state === "connected" } : peer)),
      recording: this.#recording,
      recordingCamera: this.#recording ? this.#recordingCamera : null,
      cameras: this.takesCameras,
      relays: this.#d.relays,
      take: this.#take,
      prompter: this.view.prompterOpen,
    };
  }

  #sendState(): void {
    if (this.view.status !== "on" || this.#stateTimer) return;
    const wait = this.#lastSent + sessionTimings.stateEvery - this.#now();
    if (wait <= 0) {
      this.#sendStateNow();
      return;
    }
    this.#stateTimer = setTimeout(() => {
      this.#stateTimer = null;
      this.#sendStateNow();
    }, wait);
  }

  #sendStateNow(): void {
    if (this.view.status !== "on") return;
    this.#seq++;
    this.#lastSent = this.#now();
    this.#send({ t: "state", s: this.state });
  }

  #send(message: RelayMessage): boolean {
    return this.#socket?.send(encodeRelayMessage(message)) ?? false;
  }

  // ----- guests

  #receive(text: string): void {
    const message = parseRelayMessage(text);
    if (message === null || message === "other version") {
      if (message) this.#d.log.note("session: a device speaks another version");
      return;
    }
    if (!("id" in message) && message.t !== "rtc") return;
    const from = message.t === "rtc" ? message.from : (message as { id: string }).id;
    if (from === hostId) return;
    this.#peers.touch(from, this.#now());
    switch (message.t) {
      case "hello": {
        const peer: PeerInfo = { id: message.id, role: message.role, kind: message.kind, takes: message.takes, choosing: message.choosing === true };
        if (message.mic !== undefined) peer.mic = message.mic;
        if (this.#peers.heard(peer, this.#now())) this.#updatePeers();
        this.#sendState();
        break;
      }
      case "bye":
        if (this.#peers.drop(message.id)) this.#updatePeers();
        this.#sendState();
        break;
      case "log":
        this.#keepGuestLog(message.id, message.lines);
        break;
      case "ask":
        this.#handlers?.ask(message.ask);
        break;
      case "need": {
        const p = this.#published;
        if (p?.script && this.#scriptInfo && message.rev === this.#scriptInfo.rev) {
          for (const piece of scriptPieces(this.#scriptInfo.rev, p.script.text)) this.#socket?.send(piece);
        }
        break;
      }
      case "rtc":
        if (this.takesCameras && !this.#receiver.get(from)?.relayed) this.#receiver.receive(message);
        break;
      case "feed":
        if (this.#player && this.#peers.get(message.id)?.role === "camera") {
          if (!this.#receiver.get(message.id)?.relayed) this.#receiver.drop(message.id);
          this.#player.start(message.id, message.n, message.type);
        }
        break;
      case "at": {
        const p = this.#published;
        if (p?.mode === "voice" && p.playing) this.#handlers?.heard(message.word);
        break;
      }
      default:
        break; // camera paths this host doesn't take
    }
  }

  #describe(peer: PeerInfo | undefined, id: string): string {
    return peer ? `${roleNames[peer.role]} (${kindNames[peer.kind]})` : `a device ${id.slice(0, 6)}`;
  }

  #updatePeers(): void {
    const before = new Map(this.view.peers.map((p) => [p.id, p]));
    const now = this.#peers.list();
    for (const peer of now) {
      const old = before.get(peer.id);
      if (!old) this.#d.log.note(`peers: ${this.#describe(peer, peer.id)} joined`);
      else if (JSON.stringify(old) !== JSON.stringify(peer)) this.#d.log.note(`peers: ${peer.id.slice(0, 6)} is now ${this.#describe(peer, peer.id)}`);
      before.delete(peer.id);
      if (peer.role !== "camera") this.#cameraGone(peer.id);
    }
    for (const [id, peer] of before) {
      this.#d.log.note(`peers: ${this.#describe(peer, id)} left`);
      const kept = this.#guestLogs.get(id);
      if (kept) kept.gone = true;
      this.#cameraGone(id);
    }
    this.view.peers = now;
  }

  /** A guest that is no longer a camera: its picture, transfers and take go. */
  #cameraGone(id: string): void {
    if (this.#recordingCamera === id) this.#recordingCamera = null;
    this.#player?.stop(id, false);
    if (this.#receiver.get(id)) this.#receiver.drop(id);
    this.#takes.cameraLeft(id);
    if (this.#take?.camera === id) this.#take = null;
  }

  #keepGuestLog(id: string, lines: string[]): void {
    const peer = this.#peers.get(id);
    let kept = this.#guestLogs.get(id);
    if (!kept) {
      if (this.#guestLogs.size >= guestLogsKept) this.#guestLogs.delete(this.#guestLogs.keys().next().value!);
      kept = { label: "", lines: [], gone: false };
      this.#guestLogs.set(id, kept);
    }
    kept.label = this.#describe(peer, id);
    kept.gone = false;
    kept.lines.push(...lines);
    if (kept.lines.length > guestLogLines) kept.lines.splice(0, kept.lines.length - guestLogLines);
  }

  /** The connection details: this device's notes, then each joined device's. */
  details(): string {
    const out = ["Velmora: connection details, the device that started the session", ""];
    out.push(...(this.#d.log.lines.length ? this.#d.log.lines : ["(nothing noted)"]));
    for (const kept of this.#guestLogs.values()) {
      out.push("", `Joined device: ${kept.label}${kept.gone ? ", gone" : ""}`, "", ...kept.lines);
    }
    return out.join("\n");
  }
}
