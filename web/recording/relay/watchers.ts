// Notes about the page, the network and the connections, written into a connection log.
import type { ConnectionLog } from "./connection-log";

export const appVersion = "0.1.16";

interface NetworkInformation extends EventTarget {
  type?: string;
  effectiveType?: string;
  downlink?: number;
  rtt?: number;
  saveData?: boolean;
}

const connection = (): NetworkInformation | undefined => (navigator as unknown as { connection?: NetworkInformation }).connection;

export function networkDescription(): string {
  const c = connection();
  if (!c) return "not said by this browser";
  const parts: string[] = [];
  if (c.type) parts.push(c.type);
  if (c.effectiveType) parts.push(`like ${c.effectiveType}`);
  if (typeof c.downlink === "number") parts.push(`${c.downlink}Mb/s down`);
  if (typeof c.rtt === "number") parts.push(`${c.rtt}ms round trip`);
  if (c.saveData) parts.push("data saver on");
  return parts.length ? parts.join(", ") : "not said by this browser";
}

export function environmentLines(): string[] {
  const today = new Date().toISOString().slice(0, 10);
  return [
    `Velmora ${appVersion}, ${today}`,
    `browser: ${navigator.userAgent}`,
    `screen: ${screen.width}×${screen.height} at ${devicePixelRatio}×`,
    `network: ${networkDescription()}`,
  ];
}

/** Notes what happens to the page; the answer stops watching. */
export function watchPage(log: ConnectionLog): () => void {
  const stops: (() => void)[] = [];
  const on = (target: EventTarget, name: string, handler: (event: Event) => void) => {
    target.addEventListener(name, handler);
    stops.push(() => target.removeEventListener(name, handler));
  };
  on(document, "visibilitychange", () => log.note(`page: ${document.visibilityState}`));
  on(document, "freeze", () => log.note("page: frozen by the browser"));
  on(document, "resume", () => log.note("page: running again"));
  on(window, "pagehide", (event) => {
    log.note((event as PageTransitionEvent).persisted ? "page: closing (kept, may come back)" : "page: closing");
    log.flush();
  });
  on(window, "pageshow", (event) => {
    if ((event as PageTransitionEvent).persisted) log.note("page: back from the browser's history");
  });
  on(window, "online", () => log.note("network: online"));
  on(window, "offline", () => log.note("network: offline"));
  const c = connection();
  if (c) on(c, "change", () => log.note(`network: changed, ${networkDescription()}`));
  on(window, "error", (event) => log.note(`error: ${(event as ErrorEvent).message}`));
  on(window, "unhandledrejection", (event) => {
    const reason: unknown = (event as PromiseRejectionEvent).reason;
    log.note(`error: ${reason instanceof Error ? reason.message : String(reason)}`);
  });
  return () => stops.forEach((stop) => stop());
}

/** The web origin of a socket address: ws → http, wss → https. */
export function cloudOriginOf(socketUrl: string): string {
  const url = new URL(socketUrl);
  url.protocol = url.protocol === "wss:" ? "https:" : "http:";
  return url.origin;
}

/** Whether the cloud answers a plain request, noted in the log. */
export async function probeCloud(log: ConnectionLog, origin: string): Promise<void> {
  const began = performance.now();
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), 8000);
  try {
    await fetch(`${origin}/health`, { cache: "no-store", mode: "no-cors", signal: abort.signal });
    log.note("cloud: answers ordinary requests");
  } catch (error) {
    const name = error instanceof Error ? ` (${error.name})` : "";
    log.note(`cloud: no answer to an ordinary request after ${Math.round(performance.now() - began)} ms${name}`);
  } finally {
    clearTimeout(timer);
  }
}

export function describeIceServers(servers: readonly RTCIceServer[]): string {
  const urls = servers.flatMap((s) => (Array.isArray(s.urls) ? s.urls : [s.urls]));
  const turn = urls.filter((u) => /^turns?:/.test(u)).length;
  const stun = urls.filter((u) => /^stuns?:/.test(u)).length;
  if (turn) return `STUN and TURN (${turn} TURN addresses)`;
  if (stun) return "STUN only, no TURN";
  return "no servers";
}

/** Notes a peer connection's life; the answer stops watching. */
export function watchConnection(pc: RTCPeerConnection, servers: readonly RTCIceServer[], log: ConnectionLog, label: string): () => void {
  log.note(`${label}: new connection, ${describeIceServers(servers)}`);
  const counts = new Map<string, number>();
  let errors = 0;
  let stats: ReturnType<typeof setInterval> | null = null;
  pc.addEventListener("icecandidate", (event) => {
    if (event.candidate) {
      const type = event.candidate.type ?? "unknown";
      counts.set(type, (counts.get(type) ?? 0) + 1);
    } else {
      log.note(`${label}: own addresses found: ${[...counts].map(([k, v]) => `${v} ${k}`).join(", ") || "none"}`);
    }
  });
  pc.addEventListener("icecandidateerror", (event) => {
    if (++errors <= 5) log.note(`${label}: address error ${(event as RTCPeerConnectionIceErrorEvent).errorCode} ${(event as RTCPeerConnectionIceErrorEvent).errorText}`);
  });
  pc.addEventListener("iceconnectionstatechange", () => log.note(`${label}: ICE ${pc.iceConnectionState}`));
  pc.addEventListener("connectionstatechange", () => {
    log.note(`${label}: connection ${pc.connectionState}`);
    if (pc.connectionState === "connected" && !stats) {
      void notePair(pc, log, label);
      stats = setInterval(() => void noteVideo(pc, log, label), 30_000);
    }
    if (pc.connectionState === "closed" || pc.connectionState === "failed") stop();
  });
  const stop = () => {
    if (stats) clearInterval(stats);
    stats = null;
  };
  return stop;
}

async function notePair(pc: RTCPeerConnection, log: ConnectionLog, label: string): Promise<void> {
  const report = await pc.getStats().catch(() => null);
  if (!report) return;
  const all = [...report.values()] as Record<string, unknown>[];
  const pair = all.find((s) => s["type"] === "candidate-pair" && s["state"] === "succeeded" && s["nominated"]);
  if (!pair) return;
  const local = all.find((s) => s["id"] === pair["localCandidateId"]);
  const remote = all.find((s) => s["id"] === pair["remoteCandidateId"]);
  const rtt = typeof pair["currentRoundTripTime"] === "number" ? `, ${Math.round((pair["currentRoundTripTime"] as number) * 1000)} ms` : "";
  log.note(`${label}: using ${String(local?.["candidateType"])} ${String(local?.["protocol"])} to ${String(remote?.["candidateType"])} ${String(remote?.["protocol"])}${rtt}`);
}

async function noteVideo(pc: RTCPeerConnection, log: ConnectionLog, label: string): Promise<void> {
  const report = await pc.getStats().catch(() => null);
  if (!report) return;
  for (const s of report.values() as IterableIterator<Record<string, unknown>>) {
    if (s["kind"] !== "video") continue;
    if (s["type"] === "inbound-rtp") {
      log.note(`${label}: received ${((s["bytesReceived"] as number) / 1e6).toFixed(1)} MB, ${String(s["frameWidth"])}×${String(s["frameHeight"])}, ${String(s["framesPerSecond"] ?? 0)} fps, ${String(s["packetsLost"] ?? 0)} lost`);
    } else if (s["type"] === "outbound-rtp") {
      log.note(`${label}: sent ${((s["bytesSent"] as number) / 1e6).toFixed(1)} MB, ${String(s["frameWidth"])}×${String(s["frameHeight"])}, ${String(s["framesPerSecond"] ?? 0)} fps, limited by ${String(s["qualityLimitationReason"] ?? "none")}`);
    }
  }
}

export function watchTrack(track: MediaStreamTrack, log: ConnectionLog, label: string): () => void {
  const muted = () => log.note(`${label}: paused by the system`);
  const unmuted = () => log.note(`${label}: going again`);
  const ended = () => log.note(`${label}: ended`);
  track.addEventListener("mute", muted);
  track.addEventListener("unmute", unmuted);
  track.addEventListener("ended", ended);
  return () => {
    track.removeEventListener("mute", muted);
    track.removeEventListener("unmute", unmuted);
    track.removeEventListener("ended", ended);
  };
}
