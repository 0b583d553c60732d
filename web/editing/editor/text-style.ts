// "Behind the text": a title shows nothing, a shadow, an outline or a box
// behind its letters, one at a time; these read and set which.
import type { TitleStyle } from "../project/model";

export type Behind = "nothing" | "shadow" | "outline" | "box";

export const DEFAULT_OUTLINE = "#000000";
export const DEFAULT_BOX = "#000000bf";

/** Whether a "#rgb", "#rrggbb" or "#rrggbbaa" colour (or "transparent") shows at all. */
const shows = (color: string | undefined): boolean => {
  if (!color || color === "transparent") return false;
  const hex = /^#([0-9a-f]{3,8})$/i.exec(color)?.[1];
  if (!hex) return true;
  if (hex.length === 8) return hex.slice(6) !== "00";
  if (hex.length === 4) return hex[3] !== "0";
  return true;
};

export function behindOf(style: TitleStyle): Behind {
  if (style.outline) return "outline";
  if (shows(style.background)) return "box";
  if (style.shadow) return "shadow";
  return "nothing";
}

/** The style with only `behind` behind its text; a colour replaces that kind's own. */
export function withBehind(style: TitleStyle, behind: Behind, color?: string): TitleStyle {
  const next: TitleStyle = { ...style, background: "transparent" };
  delete next.outline;
  delete next.shadow;
  if (behind === "shadow") next.shadow = true;
  if (behind === "outline") next.outline = color ?? style.outline ?? DEFAULT_OUTLINE;
  if (behind === "box") next.background = color ?? (shows(style.background) ? style.background : DEFAULT_BOX);
  return next;
}

/** A colour from a colour field (#rrggbb) keeping the see-through part of the colour it replaces. */
export const keepAlpha = (picked: string, previous: string | undefined): string => {
  const alpha = previous && /^#[0-9a-f]{8}$/i.test(previous) ? previous.slice(7) : "";
  return picked.slice(0, 7).toLowerCase() + alpha;
};
