// How numbers, colours and names from a project are written into FFmpeg's
// arguments and filter text. A project file may come from someone else, so
// nothing from it reaches a filter or a file name without passing these.
import { cyrb53 } from "../previews/preview-plan";

/** A number with up to `places` decimals, trailing zeros and point removed. */
export function dec(value: number, places = 4): string {
  const text = value.toFixed(places);
  const trimmed = text.includes(".") ? text.replace(/0+$/, "").replace(/\.$/, "") : text;
  return trimmed === "-0" ? "0" : trimmed;
}

/** Microseconds as seconds, up to six decimals. */
export const secs = (us: number): string => dec(us / 1_000_000, 6);

/** Microseconds as a delay in whole milliseconds, never below 0. */
export const delayMs = (us: number): number => Math.max(0, Math.round(us / 1000));

const hex = /^#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;
const short = /^#[0-9a-fA-F]{3}$/;

/** A colour safe to put in a filter: "#" and 6 or 8 hex digits (3 are expanded), else `fallback`. */
export function safeColor(value: unknown, fallback = "#000000"): string {
  if (typeof value !== "string") return fallback;
  if (hex.test(value)) return value.toLowerCase();
  if (short.test(value)) return ("#" + [...value.slice(1)].map((c) => c + c).join("")).toLowerCase();
  return fallback;
}

/** Whether every number inside a JSON value is finite (JSON's 1e999 reads as Infinity). */
export function allFinite(value: unknown): boolean {
  if (typeof value === "number") return Number.isFinite(value);
  if (Array.isArray(value)) return value.every(allFinite);
  if (typeof value === "object" && value !== null) return Object.values(value).every(allFinite);
  return true;
}

const plainKey = /^[A-Za-z0-9_~-]{1,120}$/;

// 53 bits of a string hash; enough to tell apart the keys of one project.
const hash53 = (text: string): string => cyrb53(text).toString(16).padStart(14, "0");

/**
 * The file name of a picture key: the key itself when it is plain letters, digits,
 * "-", "_" and "~"; else a hash of it, so an id holding "../" or a line break can't
 * place a file outside the work folder or break a list.
 */
export const pictureFileName = (key: string): string => (plainKey.test(key) ? key : `key-${hash53(key)}`) + ".png";
