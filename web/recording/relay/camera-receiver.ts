// The host's side of joined cameras sent device to device: one peer connection per camera, made
// when its offer comes (a newer attempt replaces an older one), its tracks gathered into one
// stream, and its "takes" data channel handed on.
import type { ConnectionLog } from "./connection-log";
import { hostId, type RelayMessage, type RtcIce } from "./messages";
import { watchConnection } from "./watchers";

export type CameraState = "connecting" | "connected" | "failed" | "off";

export interface CameraEntry {
  id: string;
  stream: MediaStream;
  state: CameraState;
  relayed: boolean;
  /** When the entry was made, for "newest first". */
  since: number;
}

export interface CameraReceiverDeps {
  makePeer(servers: RTCIceServer[]): RTCPeerConnection;
  ice(): Promise<RTCIceServer[]>;
  send(message: RelayMessage): void;
  log: ConnectionLog;
  onChange(): void;
  onChannel?(camera: string, channel: RTCDataChannel): void;
  now?: () => number;
}

interface Attempt {
  n: number;
  /** A muted element playing the stream: Chromium gives a received sound track to audio graphs only while something plays it. */
  sink: HTMLAudioElement | null;
  pc: RTCPeerConnection | null;
  early: (RtcIce | null)[];
  answered: boolean;
  stopWatch: (() => void) | null;
}

type Rtc = Extract<RelayMessage, { t: "rtc" }>;

export class CameraReceiver {
  #d: CameraReceiverDeps;
  #entries = new Map<string, CameraEntry>();
  #attempts = new Map<string, Attempt>();

  constructor(deps: CameraReceiverDeps) {
    this.#d = deps;
  }

  list(): CameraEntry[] {
    return [...this.#entries.values()];
  }

  get(id: string): CameraEntry | undefined {
    return this.#entries.get(id);
  }

  /** Puts an entry in place (the feed player's pictures use the same list). */
  set(entry: CameraEntry): void {
    this.#entries.set(entry.id, entry);
    this.#d.onChange();
  }

  receive(message: Rtc): void {
    if (message.to !== hostId) return;
    const held = this.#attempts.get(message.from);
    if (message.sdp?.type === "offer") {
      if (held && message.n <= held.n) return;
      void this.#answer(message, message.sdp.sdp);
      return;
    }
    if (message.ice === undefined || !held || held.n !== message.n) return;
    if (!held.pc || !held.answered) held.early.push(message.ice);
    else void this.#addIce(held.pc, message.ice);
  }

  async #answer(message: Rtc, sdp: string): Promise<void> {
    const id = message.from;
    this.drop(id, false);
    const attempt: Attempt = { n: message.n, sink: null, pc: null, early: [], answered: false, stopWatch: null };
    if (message.ice !== undefined) attempt.early.push(message.ice);
    this.#attempts.set(id, attempt);
    const stream = new MediaStream();
    const entry: CameraEntry = { id, stream, state: "connecting", relayed: false, since: this.#d.now?.() ?? Date.now() };
    this.#entries.set(id, entry);
    this.#d.onChange();
    const current = () => this.#attempts.get(id) === attempt;
    try {
      const servers = await this.#d.ice();
      if (!current()) return;
      const pc = this.#d.makePeer(servers);
      attempt.pc = pc;
      attempt.stopWatch = watchConnection(pc, servers, this.#d.log, `camera ${id.slice(0, 6)} #${message.n}`);
      pc.addEventListener("track", (event) => {
        if (!current()) return;
        if (!stream.getTracks().includes(event.track)) stream.addTrack(event.track);
        if (event.track.kind === "audio" && !attempt.sink && typeof Audio === "function") {
          attempt.sink = new Audio();
          attempt.sink.muted = true;
          attempt.sink.srcObject = stream;
          void attempt.sink.play().catch(() => undefined);
        }
        this.#d.onChange();
      });
      pc.addEventListener("datachannel", (event) => {
        if (current() && event.channel.label === "takes") this.#d.onChannel?.(id, event.channel);
      });
      pc.addEventListener("icecandidate", (event) => {
        if (!current()) return;
        const ice = event.candidate
          ? { candidate: event.candidate.candidate, sdpMid: event.candidate.sdpMid, sdpMLineIndex: event.candidate.sdpMLineIndex }
          : null;
        this.#d.send({ t: "rtc", from: hostId, to: id, n: message.n, ice });
      });
      pc.addEventListener("connectionstatechange", () => {
        if (!current()) return;
        const s = pc.connectionState;
        const state: CameraState = s === "connected" ? "connected" : s === "failed" ? "failed" : s === "closed" ? "off" : "connecting";
        if (entry.state !== state) {
          entry.state = state;
          this.#d.onChange();
        }
      });
      await pc.setRemoteDescription({ type: "offer", sdp });
      attempt.answered = true;
      for (const ice of attempt.early.splice(0)) await this.#addIce(pc, ice);
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      if (!current()) return;
      this.#d.send({ t: "rtc", from: hostId, to: id, n: message.n, sdp: { type: "answer", sdp: answer.sdp ?? "" } });
    } catch (error) {
      if (!current()) return;
      this.#d.log.note(`camera ${id.slice(0, 6)}: couldn't answer: ${error instanceof Error ? error.message : String(error)}`);
      entry.state = "failed";
      this.#d.onChange();
    }
  }

  async #addIce(pc: RTCPeerConnection, ice: RtcIce | null): Promise<void> {
    try {
      await pc.addIceCandidate(ice ?? undefined);
    } catch {
      // A candidate the connection can't use is skipped; the others may still connect.
    }
  }

  /** Forgets a camera's connection and picture. */
  drop(id: string, announce = true): void {
    const attempt = this.#attempts.get(id);
    if (attempt) {
      this.#attempts.delete(id);
      attempt.stopWatch?.();
      attempt.pc?.close();
      if (attempt.sink) attempt.sink.srcObject = null;
    }
    const entry = this.#entries.get(id);
    if (entry) {
      this.#entries.delete(id);
      if (!entry.relayed) for (const track of entry.stream.getTracks()) track.stop();
      if (announce) this.#d.onChange();
    }
  }

  clear(): void {
    for (const id of [...this.#entries.keys(), ...this.#attempts.keys()]) this.drop(id, false);
    this.#d.onChange();
  }
}
