// The watch page's rules that need no page: when to poll again, the chat id and panel width kept
// in web storage, the chat's message list, times as the page writes them, and the status line.
import { t } from "../i18n/index";

export type WatchPhase = "waiting" | "live" | "ended";

export interface WatchRecord {
  allowed: boolean;
  title?: string | null;
  kind?: "live" | "video";
  phase?: WatchPhase;
  startAt?: number | null;
  startedAt?: number | null;
  rewind?: boolean;
  chat?: { mode: ChatMode };
  chatOpenUntil?: number | null;
  delaySeconds?: number;
  hasPieces?: boolean;
  replayKept?: boolean;
  access?: string;
  orgName?: string | null;
}

export type ChatMode = "anyone" | "signed-in" | "off";

export interface ChatMessage {
  id: string;
  peer: string;
  name: string;
  host: boolean;
  text: string;
  at: number;
}

export const keptMessages = 200;
export const minPanelWidth = 256;
export const defaultPanelWidth = 320;
export const maxPanelWidth = 720;

export const storageKeys = {
  pass: (token: string) => `velmora.watch.pass.${token}`,
  layout: "velmora.watch.layout",
  panel: "velmora.watch.panel",
  panelWidth: "velmora.watch.panelWidth",
  captions: "velmora.watch.captions",
  chatName: "velmora.chat.name",
  chatPeer: "velmora.chat.peer",
} as const;

export function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // The page works the same without storage; only the choice isn't kept.
  }
}

/** Milliseconds until the next poll of a record. */
export function nextPollDelay(record: Pick<WatchRecord, "phase" | "startAt">, now: number): number {
  if (record.phase !== "waiting") return 30_000;
  if (record.startAt == null) return 10_000;
  return Math.max(500, Math.min(10_000, record.startAt - now + 500));
}

const peerPattern = /^[A-Za-z0-9_-]{8,64}$/;

/** URL-safe Base64 without padding. */
function base64url(bytes: Uint8Array): string {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** The viewer's chat id: the stored one when it is one, else a new one kept for next time. */
export function chatPeer(): string {
  try {
    const kept = localStorage.getItem(storageKeys.chatPeer);
    if (kept !== null && peerPattern.test(kept)) return kept;
    const fresh = base64url(crypto.getRandomValues(new Uint8Array(12)));
    localStorage.setItem(storageKeys.chatPeer, fresh);
    return fresh;
  } catch {
    return "anonymous-viewer";
  }
}

/** The stored side panel width, or the default for a missing or too narrow one. */
export function storedPanelWidth(): number {
  const kept = Number(readKey(storageKeys.panelWidth));
  return Number.isFinite(kept) && kept >= minPanelWidth ? kept : defaultPanelWidth;
}

/** A panel width kept between 256 and min(720, 60 % of the window). */
export function clampPanelWidth(width: number, windowWidth: number): number {
  const most = Math.max(minPanelWidth, Math.min(maxPanelWidth, windowWidth * 0.6));
  return Math.round(Math.min(most, Math.max(minPanelWidth, width)));
}

/** The chat's list after a new message: the last 200. */
export function appendMessage(list: readonly ChatMessage[], message: ChatMessage): ChatMessage[] {
  const next = [...list, message];
  return next.length > keptMessages ? next.slice(next.length - keptMessages) : next;
}

/** h:mm:ss, or m:ss under an hour. */
export function clockText(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

/** The line under the video. */
export function statusText(record: WatchRecord, watching: number | null, locale?: string): string {
  if (record.phase === "live") {
    const behind = Math.round((record.delaySeconds ?? 0) / 60);
    if (behind > 0 && watching !== null) return t("Live, {behind} minutes behind · {watching} watching", [behind, watching]);
    if (behind > 0) return t("Live, {behind} minutes behind", [behind]);
    if (watching !== null) return t("Live · {watching} watching", [watching]);
    return t("Live");
  }
  if (record.phase === "ended") {
    if (record.replayKept && record.startedAt != null) {
      const streamedOn = new Date(record.startedAt).toLocaleDateString(locale, { dateStyle: "medium" });
      return t("Streamed {streamedOn}", [streamedOn]);
    }
    if (record.replayKept) return t("This stream has ended.");
    return t("This stream has ended. The replay is here for a day.");
  }
  return "";
}

export interface Cue {
  start: number;
  end: number;
  text: string;
}

/** The caption line at stream time `at`: every cue that holds it, one per line. */
export function captionAt(cues: readonly Cue[], at: number): string {
  return cues
    .filter((c) => c.start <= at && at < c.end)
    .map((c) => c.text)
    .join("\n");
}

/** Where a live stream without rewind should play: the sync point, else 6 s before the end. */
export function liveEdgeTarget(syncPosition: number | null, seekable: { start: number; end: number } | null): number | null {
  if (syncPosition !== null && Number.isFinite(syncPosition)) return syncPosition;
  if (!seekable) return null;
  return Math.max(seekable.start, seekable.end - 6);
}

/** Whether the playhead lags the live edge enough to jump to it. */
export function shouldJump(currentTime: number, target: number | null): boolean {
  return target !== null && currentTime < target - 10;
}
