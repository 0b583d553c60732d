// The prompter window's `fullscreen` page parameter, read by the page's start and the window operations.

/** The display position "x,y" of the page's `fullscreen` parameter, when both are finite numbers. */
export function fullscreenPosition(search: string): { x: number; y: number } | null {
  const value = new URLSearchParams(search).get("fullscreen");
  if (value === null) return null;
  const parts = value.split(",");
  if (parts.length !== 2) return null;
  const [x, y] = parts.map((part) => (part.trim() === "" ? NaN : Number(part)));
  return Number.isFinite(x) && Number.isFinite(y) ? { x: x!, y: y! } : null;
}
