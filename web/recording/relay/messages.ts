// What travels in a relay room: JSON messages of version 1, checked field by field on arrival so
// nothing a foreign device sends reaches the prompter or recorder unchecked.

export const hostId = "host";
export const relayVersion = 1;

export type Role = "remote" | "prompter" | "camera";
export type Kind = "phone" | "tablet" | "computer";
export const roles: readonly Role[] = ["remote", "prompter", "camera"];
export const kinds: readonly Kind[] = ["phone", "tablet", "computer"];
export const readingFonts = ["standard", "opendyslexic", "lexend"] as const;
export type ReadingFont = (typeof readingFonts)[number];

export type Ask =
  | { do: "start" | "stop" }
  | { do: "speed" | "line" | "size"; by: 1 | -1 }
  | { do: "paragraph" | "word"; index: number };

export interface PeerInfo {
  id: string;
  role: Role;
  kind: Kind;
  mic?: boolean;
  takes: boolean;
  choosing: boolean;
  live?: boolean;
}

export interface ScriptInfo {
  id: string;
  rev: string;
  title: string;
  format: "md" | "txt";
}

export interface TakeInfo {
  id: string;
  camera: string;
  type: string;
}

export interface SessionState {
  seq: number;
  script: ScriptInfo | null;
  position: number;
  playing: boolean;
  mode: "voice" | "timed";
  wpm: number;
  textScale: number;
  mirror: boolean;
  font: ReadingFont;
  peers: PeerInfo[];
  recording: boolean;
  recordingCamera?: string | null;
  cameras: boolean;
  relays: boolean;
  take: TakeInfo | null;
  prompter: boolean;
}

export interface RtcSdp {
  type: "offer" | "answer";
  sdp: string;
}
export interface RtcIce {
  candidate: string;
  sdpMid: string | null;
  sdpMLineIndex: number | null;
}

export type RelayMessage =
  | { t: "state"; s: SessionState }
  | { t: "piece"; rev: string; i: number; n: number; text: string }
  | { t: "who" }
  | { t: "end" }
  | { t: "hello"; id: string; role: Role; kind: Kind; mic?: boolean; takes: boolean; choosing?: boolean }
  | { t: "ask"; id: string; ask: Ask }
  | { t: "need"; id: string; rev: string }
  | { t: "at"; id: string; word: number }
  | { t: "bye"; id: string }
  | { t: "feed"; id: string; n: number; type: string }
  | { t: "again"; id: string }
  | { t: "log"; id: string; lines: string[] }
  | { t: "rtc"; from: string; to: string; n: number; sdp?: RtcSdp; ice?: RtcIce | null };

export const otherVersion = "other version" as const;
export type Parsed = RelayMessage | typeof otherVersion | null;

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

export const isId = (v: unknown): v is string => typeof v === "string" && v.length >= 1 && v.length <= 64;
const isIndex = (v: unknown, min = 0): v is number => Number.isInteger(v) && (v as number) >= min && (v as number) <= 1_000_000;
const isText = (v: unknown, max: number): v is string => typeof v === "string" && v.length <= max;
const isBool = (v: unknown): v is boolean => typeof v === "boolean";
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isRole = (v: unknown): v is Role => roles.includes(v as Role);
const isKind = (v: unknown): v is Kind => kinds.includes(v as Kind);

function cleanAsk(v: unknown): Ask | null {
  if (!isObj(v)) return null;
  switch (v["do"]) {
    case "start":
    case "stop":
      return { do: v["do"] };
    case "speed":
    case "line":
    case "size":
      return v["by"] === 1 || v["by"] === -1 ? { do: v["do"], by: v["by"] } : null;
    case "paragraph":
    case "word":
      return isIndex(v["index"]) ? { do: v["do"], index: v["index"] } : null;
    default:
      return null;
  }
}

function cleanPeer(v: unknown): PeerInfo | null {
  if (!isObj(v) || !isId(v["id"]) || !isRole(v["role"]) || !isKind(v["kind"])) return null;
  if (!isBool(v["takes"]) || !isBool(v["choosing"])) return null;
  if (v["mic"] !== undefined && !isBool(v["mic"])) return null;
  if (v["live"] !== undefined && !isBool(v["live"])) return null;
  const peer: PeerInfo = { id: v["id"], role: v["role"], kind: v["kind"], takes: v["takes"], choosing: v["choosing"] };
  if (v["mic"] !== undefined) peer.mic = v["mic"];
  if (v["live"] !== undefined) peer.live = v["live"];
  return peer;
}

function cleanScript(v: unknown): ScriptInfo | null | undefined {
  if (v === null) return null;
  if (!isObj(v) || !isId(v["id"]) || !isText(v["rev"], 64) || !isText(v["title"], 1000)) return undefined;
  if (v["format"] !== "md" && v["format"] !== "txt") return undefined;
  return { id: v["id"], rev: v["rev"], title: v["title"], format: v["format"] };
}

function cleanTake(v: unknown): TakeInfo | null {
  if (!isObj(v) || !isId(v["id"]) || !isId(v["camera"]) || !isText(v["type"], 100)) return null;
  return { id: v["id"], camera: v["camera"], type: v["type"] };
}

function cleanState(s: unknown): SessionState | null {
  if (!isObj(s)) return null;
  const script = cleanScript(s["script"]);
  if (!isNum(s["seq"]) || script === undefined || !isIndex(s["position"], -1) || !isBool(s["playing"])) return null;
  if ((s["mode"] !== "voice" && s["mode"] !== "timed") || !isNum(s["wpm"]) || !isNum(s["textScale"])) return null;
  if (!isBool(s["mirror"]) || !Array.isArray(s["peers"])) return null;
  const font = readingFonts.includes(s["font"] as ReadingFont) ? (s["font"] as ReadingFont) : "standard";
  const state: SessionState = {
    seq: s["seq"],
    script,
    position: s["position"],
    playing: s["playing"],
    mode: s["mode"],
    wpm: s["wpm"],
    textScale: s["textScale"],
    mirror: s["mirror"],
    font,
    peers: s["peers"].map(cleanPeer).filter((p): p is PeerInfo => p !== null),
    recording: s["recording"] === true,
    cameras: s["cameras"] === true,
    relays: s["relays"] === true,
    take: cleanTake(s["take"]),
    prompter: s["prompter"] !== false,
  };
  const camera = s["recordingCamera"];
  if (camera === null || isId(camera)) state.recordingCamera = camera;
  return state;
}

function cleanRtc(m: Obj): RelayMessage | null {
  if (!isId(m["from"]) || !isId(m["to"]) || !isIndex(m["n"])) return null;
  const out: Extract<RelayMessage, { t: "rtc" }> = { t: "rtc", from: m["from"], to: m["to"], n: m["n"] };
  if (m["sdp"] !== undefined) {
    const sdp = m["sdp"];
    if (!isObj(sdp) || (sdp["type"] !== "offer" && sdp["type"] !== "answer") || !isText(sdp["sdp"], 14_000)) return null;
    out.sdp = { type: sdp["type"], sdp: sdp["sdp"] };
  }
  if (m["ice"] !== undefined) {
    const ice = m["ice"];
    if (ice === null) out.ice = null;
    else {
      if (!isObj(ice) || !isText(ice["candidate"], 1000)) return null;
      const mid = ice["sdpMid"] ?? null;
      const line = ice["sdpMLineIndex"] ?? null;
      if ((mid !== null && typeof mid !== "string") || (line !== null && !Number.isInteger(line))) return null;
      out.ice = { candidate: ice["candidate"], sdpMid: mid, sdpMLineIndex: line as number | null };
    }
  }
  return out.sdp === undefined && out.ice === undefined ? null : out;
}

function clean(m: Obj): RelayMessage | null {
  const id = m["id"];
  switch (m["t"]) {
    case "state": {
      const s = cleanState(m["s"]);
      return s ? { t: "state", s } : null;
    }
    case "piece": {
      const { rev, i, n, text } = m;
      if (!isText(rev, 64) || !isIndex(n) || n < 1 || !isIndex(i) || i >= n || typeof text !== "string") return null;
      return { t: "piece", rev, i, n, text };
    }
    case "who":
      return { t: "who" };
    case "end":
      return { t: "end" };
    case "hello": {
      if (!isId(id) || !isRole(m["role"]) || !isKind(m["kind"])) return null;
      if (m["mic"] !== undefined && !isBool(m["mic"])) return null;
      if (m["choosing"] !== undefined && !isBool(m["choosing"])) return null;
      if (m["takes"] !== undefined && !isBool(m["takes"])) return null;
      const hello: Extract<RelayMessage, { t: "hello" }> = { t: "hello", id, role: m["role"], kind: m["kind"], takes: m["takes"] === true };
      if (m["mic"] !== undefined) hello.mic = m["mic"];
      if (m["choosing"] !== undefined) hello.choosing = m["choosing"];
      return hello;
    }
    case "ask": {
      const ask = cleanAsk(m["ask"]);
      return isId(id) && ask ? { t: "ask", id, ask } : null;
    }
    case "need":
      return isId(id) && isText(m["rev"], 64) ? { t: "need", id, rev: m["rev"] } : null;
    case "at":
      return isId(id) && isIndex(m["word"], -1) ? { t: "at", id, word: m["word"] } : null;
    case "bye":
      return isId(id) ? { t: "bye", id } : null;
    case "feed":
      return isId(id) && isIndex(m["n"]) && isText(m["type"], 100) ? { t: "feed", id, n: m["n"], type: m["type"] } : null;
    case "again":
      return isId(id) ? { t: "again", id } : null;
    case "log": {
      const lines = m["lines"];
      if (!isId(id) || !Array.isArray(lines) || lines.length > 60 || !lines.every((l) => isText(l, 300))) return null;
      return { t: "log", id, lines: lines as string[] };
    }
    case "rtc":
      return cleanRtc(m);
    default:
      return null;
  }
}

/** A cleaned message, "other version" for another version's message, or null to ignore it. */
export function parseRelayMessage(text: unknown): Parsed {
  if (typeof text !== "string") return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObj(value) || typeof value["v"] !== "number") return null;
  if (value["v"] !== relayVersion) return otherVersion;
  return clean(value);
}

export function encodeRelayMessage(message: RelayMessage): string {
  return JSON.stringify({ v: relayVersion, ...message });
}

/** 9 random bytes in URL-safe Base64: 12 characters. */
export function randomId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(9));
  return btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_");
}

/** A touch-first device with a short side under 600 is a phone; other touch-first ones tablets. */
export function deviceKind(coarse: boolean, width: number, height: number): Kind {
  if (!coarse) return "computer";
  return Math.min(width, height) < 600 ? "phone" : "tablet";
}

export function ownDeviceKind(): Kind {
  const coarse = typeof matchMedia === "function" && matchMedia("(pointer: coarse)").matches;
  return deviceKind(coarse, screen.width, screen.height);
}

export const roleNames: Record<Role, string> = { remote: "Remote", prompter: "Prompter", camera: "Camera" };
export const kindNames: Record<Kind, string> = { phone: "phone", tablet: "tablet", computer: "computer" };
