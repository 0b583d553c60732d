// The look of a question card, each value of the step's own style checked.

export type CardPosition = "center" | "top" | "bottom" | "left" | "right" | "top-left" | "top-right" | "bottom-left" | "bottom-right";

export interface CardStyle {
  position: CardPosition;
  width: number;
  choices: "list" | "grid" | "row";
  font: string;
  scale: number;
  align: "left" | "center" | "right";
  color: string;
  panel: string;
  dim: number;
  /** The step sets its own ink or panel colour. */
  ownColors: boolean;
}

const positions: readonly CardPosition[] = ["center", "top", "bottom", "left", "right", "top-left", "top-right", "bottom-left", "bottom-right"];
const colorForm = /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

const oneOf = <T extends string>(value: unknown, allowed: readonly T[], fallback: T): T => (allowed.includes(value as T) ? (value as T) : fallback);
const inRange = (value: unknown, min: number, max: number, fallback: number) =>
  typeof value === "number" && Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : fallback;
const isColor = (value: unknown): value is string => typeof value === "string" && colorForm.test(value);

export function cardStyle(style: Record<string, unknown> | undefined): CardStyle {
  const s = style ?? {};
  return {
    position: oneOf(s.position, positions, "center"),
    width: inRange(s.width, 0.3, 1, 0.8),
    choices: oneOf(s.choices, ["list", "grid", "row"] as const, "list"),
    font: typeof s.font === "string" ? s.font : "",
    scale: inRange(s.scale, 0.6, 2, 1),
    align: oneOf(s.align, ["left", "center", "right"] as const, "left"),
    color: isColor(s.color) ? s.color : "#111827",
    panel: isColor(s.panel) ? s.panel : "#ffffff",
    dim: inRange(s.dim, 0, 1, 0.55),
    ownColors: isColor(s.color) || isColor(s.panel),
  };
}

/** The red, green and blue of a "#" colour (alpha ignored), 0–255. */
export function rgbOf(color: string): [number, number, number] {
  let hex = color.slice(1);
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join("");
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16) || 0) as [number, number, number];
}

const luminance = (color: string) => {
  const [r, g, b] = rgbOf(color).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  }) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};

/** The WCAG contrast ratio of two colours. */
export function contrastRatio(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (hi + 0.05) / (lo + 0.05);
}

/** Whether the card's ink reads on its panel. */
export const isReadable = (style: Pick<CardStyle, "color" | "panel">): boolean => contrastRatio(style.color, style.panel) >= 4.5;
