// The viewer's pure rules: which pass may be used, where media lives, which
// rendition suits the screen, when stalls lower the quality, what kind of
// device this is, and how much of a video was really watched.

import { passValid } from "../share/passes";

/** Whether a viewer pass may still be used: its part before the first "." is an expiry in ms that lies ahead. */
export function passUsable(pass: string | null | undefined, nowMs: number): pass is string {
  return !!pass && passValid(pass, nowMs);
}

/** The manifest's address with the pass added to its query. */
export function withPass(url: string, pass: string | null): string {
  if (!pass) return url;
  return `${url}${url.includes("?") ? "&" : "?"}p=${encodeURIComponent(pass)}`;
}

/** A media object's address: each path segment of the key encoded, and the pass with the link's token when held. */
export function mediaAddress(base: string, key: string, pass: string | null, token: string): string {
  const path = key.split("/").map(encodeURIComponent).join("/");
  const query = pass ? `?p=${encodeURIComponent(pass)}&l=${encodeURIComponent(token)}` : "";
  return base + path + query;
}

/** A time as m:ss, or h:mm:ss from an hour on. */
export function clock(seconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const s = String(whole % 60).padStart(2, "0");
  const m = Math.floor(whole / 60) % 60;
  const h = Math.floor(whole / 3600);
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

export type DeviceClass = "phone" | "tablet" | "computer";

/** Touch screens are sorted by their shorter side; anything without touch is a computer. */
export function deviceClass(screenShortSide: number, touch: boolean): DeviceClass {
  if (!touch) return "computer";
  if (screenShortSide < 600) return "phone";
  if (screenShortSide < 1100) return "tablet";
  return "computer";
}

export interface ScreenAndNetwork {
  /** The window's shorter side in CSS pixels. */
  windowShortSide: number;
  pixelRatio: number;
  saveData: boolean;
  /** The connection's effective type, when the browser tells. */
  connection?: string | undefined;
}

/** The short side to aim for: 360 on small windows and slow or metered connections, else 720. */
export function targetSide(env: ScreenAndNetwork): 360 | 720 {
  if (env.windowShortSide < 480 || env.saveData) return 360;
  if (env.connection === "slow-2g" || env.connection === "2g" || env.connection === "3g") return 360;
  return 720;
}

export interface MediaObject {
  key: string;
  contentType: string;
  size: number;
  width?: number;
  height?: number;
}

export interface VideoManifest {
  version: number;
  kind: string;
  title?: string;
  media?: string[];
  video: MediaObject;
  renditions?: Rendition[];
  captions?: { key: string; language?: string; startOff?: boolean };
  chapters?: { at: number; title: string }[];
}

export interface Rendition extends MediaObject {
  width: number;
  height: number;
}

export const shortSide = (r: { width: number; height: number }): number => Math.min(r.width, r.height);

/** The original (when its size is known) and the web copies: what the player may choose from. */
export function candidates(manifest: VideoManifest): Rendition[] {
  const list: Rendition[] = [];
  const v = manifest.video;
  if (v.width && v.height) list.push({ ...v, width: v.width, height: v.height });
  for (const r of manifest.renditions ?? []) if (r.width > 0 && r.height > 0) list.push(r);
  return list;
}

/** The distinct short sides of the candidates, largest first. */
export function sides(list: readonly Rendition[]): number[] {
  return [...new Set(list.map(shortSide))].sort((a, b) => b - a);
}

/**
 * The rendition to play: leaving out those that failed, the largest whose
 * short side is at most the target plus 1, else the smallest. A stall ceiling
 * lowers the target.
 */
export function chooseRendition(list: readonly Rendition[], failed: ReadonlySet<string>, env: ScreenAndNetwork, ceiling?: number): Rendition | undefined {
  const usable = list.filter((r) => !failed.has(r.key));
  if (usable.length === 0) return undefined;
  const aim = targetSide(env);
  let target = aim === 360 ? 360 : Math.max(720, env.windowShortSide * env.pixelRatio);
  if (ceiling !== undefined) target = Math.min(target, ceiling);
  const sorted = [...usable].sort((a, b) => shortSide(b) - shortSide(a));
  return sorted.find((r) => shortSide(r) <= target + 1) ?? sorted[sorted.length - 1];
}

/**
 * Two stalls within a minute while the quality is automatic make the next
 * smaller short side a ceiling for the rest of the visit.
 */
export class StallCeiling {
  private stalls: number[] = [];
  ceiling: number | undefined;

  /** Notes a stall at `atMs` while playing `playingSide`; answers the new ceiling when it changed. */
  stall(atMs: number, playingSide: number, available: readonly number[]): number | undefined {
    this.stalls = this.stalls.filter((t) => atMs - t < 60_000);
    this.stalls.push(atMs);
    if (this.stalls.length < 2) return undefined;
    this.stalls = [];
    const smaller = available.filter((s) => s < playingSide).sort((a, b) => b - a)[0];
    if (smaller === undefined || (this.ceiling !== undefined && smaller >= this.ceiling)) return undefined;
    this.ceiling = smaller;
    return smaller;
  }
}

export interface ViewingUpdate {
  watched: number;
  furthest: number;
  completed: boolean;
  stretches?: string;
}

/** Base64 of a bit set in which bit k (least significant first within each byte) is set for each k. */
export function bitSetBase64(bits: Iterable<number>): string {
  const list = [...bits].filter((k) => Number.isInteger(k) && k >= 0);
  if (list.length === 0) return "";
  const bytes = new Uint8Array(Math.floor(Math.max(...list) / 8) + 1);
  for (const k of list) bytes[k >> 3]! |= 1 << (k & 7);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

/**
 * What was watched: only the time between two position reports that lies in
 * (0, 2] seconds counts, so jumps and seeks add nothing; a pause or seek
 * forgets the previous position.
 */
export class WatchedTime {
  private watchedSeconds = 0;
  private furthestSeconds = 0;
  private previous: number | undefined;
  private readonly stretches = new Set<number>();
  completed = false;

  position(at: number): void {
    if (!Number.isFinite(at) || at < 0) return;
    if (this.previous !== undefined) {
      const step = at - this.previous;
      if (step > 0 && step <= 2) this.watchedSeconds += step;
    }
    this.previous = at;
    this.furthestSeconds = Math.max(this.furthestSeconds, at);
    this.stretches.add(Math.floor(at / 5));
  }

  forget(): void {
    this.previous = undefined;
  }

  end(): void {
    this.completed = true;
  }

  update(): ViewingUpdate {
    const update: ViewingUpdate = { watched: Math.floor(this.watchedSeconds + 1e-9), furthest: Math.floor(this.furthestSeconds), completed: this.completed };
    if (this.stretches.size > 0) update.stretches = bitSetBase64(this.stretches);
    return update;
  }
}
