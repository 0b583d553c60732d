// A joined camera's picture sent device to device: one peer connection per attempt with a
// send-only video and sound in one stream and the "takes" data channel; the host answers.
import type { ConnectionLog } from "./connection-log";
import { hostId, type RelayMessage, type RtcIce } from "./messages";
import { watchConnection } from "./watchers";

export type SenderState = "off" | "connecting" | "connected" | "failed";

export const senderStateText: Record<SenderState, string> = {
  off: "Not sending",
  connecting: "Connecting to the other device…",
  connected: "Sending video to the other device",
  failed:
    "Couldn't reach the other device. Some networks (at work or school, or mobile data) block the connection, so try putting both devices on the same Wi-Fi. Trying again…",
};

/** How long an attempt may take before `check` starts another. */
export const connectWithin = 15_000;

export interface CameraSenderDeps {
  id: string;
  send(message: RelayMessage): void;
  makePeer(servers: RTCIceServer[]): RTCPeerConnection;
  ice(): Promise<RTCIceServer[]>;
  log: ConnectionLog;
  onChannel?(channel: RTCDataChannel): void;
  onState?(state: SenderState): void;
  /** The attempt number before the first of this sender, so a new sender outnumbers an old one. */
  attemptsBefore?: number;
  now?: () => number;
}

type Rtc = Extract<RelayMessage, { t: "rtc" }>;

export class CameraSender {
  #d: CameraSenderDeps;
  #n = 0;
  #pc: RTCPeerConnection | null = null;
  #began = 0;
  #state: SenderState = "off";
  #video: MediaStreamTrack | null = null;
  #sound: MediaStreamTrack | null = null;
  #videoSender: RTCRtpSender | null = null;
  #soundSender: RTCRtpSender | null = null;
  #answered = false;
  #early: (RtcIce | null)[] = [];
  #stopWatch: (() => void) | null = null;

  constructor(deps: CameraSenderDeps) {
    this.#d = deps;
    this.#n = deps.attemptsBefore ?? 0;
  }

  /** The current attempt's number. */
  get attempt(): number {
    return this.#n;
  }

  get state(): SenderState {
    return this.#state;
  }

  #now(): number {
    return this.#d.now?.() ?? Date.now();
  }

  #set(state: SenderState): void {
    if (this.#state === state) return;
    this.#state = state;
    this.#d.onState?.(state);
  }

  /** Swaps the tracks sent, without a new connection. */
  setTracks(video: MediaStreamTrack | null, sound: MediaStreamTrack | null): void {
    this.#video = video;
    this.#sound = sound;
    void this.#videoSender?.replaceTrack(video).catch(() => undefined);
    void this.#soundSender?.replaceTrack(sound).catch(() => undefined);
  }

  async connect(): Promise<void> {
    this.#close();
    const n = ++this.#n;
    this.#began = this.#now();
    this.#answered = false;
    this.#early = [];
    this.#set("connecting");
    const current = () => this.#n === n;
    try {
      const servers = await this.#d.ice();
      if (!current()) return;
      const pc = this.#d.makePeer(servers);
      this.#pc = pc;
      this.#stopWatch = watchConnection(pc, servers, this.#d.log, `camera #${n}`);
      const stream = new MediaStream();
      this.#videoSender = pc.addTransceiver(this.#video ?? "video", { direction: "sendonly", streams: [stream] }).sender;
      this.#soundSender = pc.addTransceiver(this.#sound ?? "audio", { direction: "sendonly", streams: [stream] }).sender;
      this.#d.onChannel?.(pc.createDataChannel("takes", { ordered: true }));
      let offered = false;
      const held: (RtcIce | null)[] = [];
      pc.addEventListener("icecandidate", (event) => {
        if (!current()) return;
        const ice = event.candidate ? { candidate: event.candidate.candidate, sdpMid: event.candidate.sdpMid, sdpMLineIndex: event.candidate.sdpMLineIndex } : null;
        if (offered) this.#d.send({ t: "rtc", from: this.#d.id, to: hostId, n, ice });
        else held.push(ice);
      });
      pc.addEventListener("connectionstatechange", () => {
        if (!current()) return;
        const s = pc.connectionState;
        this.#set(s === "connected" ? "connected" : s === "failed" ? "failed" : s === "closed" ? "off" : "connecting");
      });
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      if (!current()) return;
      this.#d.send({ t: "rtc", from: this.#d.id, to: hostId, n, sdp: { type: "offer", sdp: offer.sdp ?? "" } });
      offered = true;
      for (const ice of held) this.#d.send({ t: "rtc", from: this.#d.id, to: hostId, n, ice });
    } catch (error) {
      if (!current()) return;
      this.#d.log.note(`camera: couldn't offer: ${error instanceof Error ? error.message : String(error)}`);
      this.#set("failed");
    }
  }

  /** Tries again when the attempt failed or hasn't connected in 15 s. */
  check(): void {
    if (this.#state === "failed" || (this.#state === "connecting" && this.#now() - this.#began > connectWithin)) void this.connect();
  }

  receive(message: Rtc): void {
    const pc = this.#pc;
    if (!pc || message.to !== this.#d.id || message.from !== hostId || message.n !== this.#n) return;
    if (message.sdp?.type === "answer") {
      const sdp = message.sdp.sdp;
      void (async () => {
        try {
          await pc.setRemoteDescription({ type: "answer", sdp });
          this.#answered = true;
          for (const ice of this.#early.splice(0)) await pc.addIceCandidate(ice ?? undefined).catch(() => undefined);
        } catch (error) {
          if (this.#pc !== pc) return;
          this.#d.log.note(`camera: the answer didn't fit: ${error instanceof Error ? error.message : String(error)}`);
          this.#set("failed");
        }
      })();
    }
    if (message.ice !== undefined) {
      if (this.#answered) void pc.addIceCandidate(message.ice ?? undefined).catch(() => undefined);
      else this.#early.push(message.ice);
    }
  }

  #close(): void {
    this.#stopWatch?.();
    this.#stopWatch = null;
    this.#pc?.close();
    this.#pc = null;
    this.#videoSender = this.#soundSender = null;
  }

  stop(): void {
    this.#n++;
    this.#close();
    this.#set("off");
  }
}
