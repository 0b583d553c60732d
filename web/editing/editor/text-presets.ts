// The looks "Add text" starts from: each a 3 s title at the playhead whose box
// is placed by x, width, a height in units of the frame's short side, and a
// vertical place (centred with a nudge, or at the top or bottom with a margin).
import { newId, US, type Item, type TitleStyle } from "../project/model";
import { textFonts } from "../project/tables";

const font = (short: string) => textFonts.find((f) => f.short === short)!.value;

interface TextPreset {
  id: string;
  label: string;
  text: string;
  style: TitleStyle;
  place: { x: number; width: number; height: number; at: "middle" | "top" | "bottom"; nudge?: number; margin?: number };
  animate?: Item["animate"];
}

const white = { color: "#ffffff", background: "transparent" };

export const textPresets: readonly TextPreset[] = [
  { id: "plain", label: "Plain text", text: "Text", style: { font: "system-ui", size: 0.08, weight: 700, ...white, align: "center" }, place: { x: 0.1, width: 0.8, height: 0.2, at: "middle" } },
  {
    id: "title",
    label: "Title",
    text: "Your title",
    style: { font: font("sans"), size: 0.11, weight: 700, ...white, shadow: true, align: "center" },
    place: { x: 0.05, width: 0.9, height: 0.32, at: "middle" },
    animate: { in: { kind: "rise", duration: 600_000 }, out: { kind: "fade", duration: 500_000 } },
  },
  {
    id: "subtitle",
    label: "Subtitle",
    text: "A few more words",
    style: { font: font("sans"), size: 0.055, weight: 400, ...white, shadow: true, align: "center" },
    place: { x: 0.1, width: 0.8, height: 0.12, at: "middle", nudge: 0.14 },
  },
  {
    id: "lower-third",
    label: "Lower third",
    text: "Your name\nWhat you do",
    style: { font: font("sans"), size: 0.06, weight: 700, color: "#ffffff", background: "#000000b3", smallLines: true, align: "left" },
    place: { x: 0.04, width: 0.6, height: 0.16, at: "bottom", margin: 0.08 },
    animate: { in: { kind: "left", duration: 500_000 }, out: { kind: "left", duration: 500_000 } },
  },
  {
    id: "caption",
    label: "Caption",
    text: "Your caption",
    style: { font: font("sans"), size: 0.05, weight: 400, color: "#ffffff", background: "#000000bf", align: "center" },
    place: { x: 0.05, width: 0.9, height: 0.1, at: "bottom", margin: 0.05 },
  },
  {
    id: "tag",
    label: "Corner tag",
    text: "NEW",
    style: { font: font("headline"), size: 0.05, weight: 700, color: "#ffffff", background: "#ff453a", align: "left" },
    place: { x: 0.03, width: 0.4, height: 0.1, at: "top", margin: 0.04 },
  },
  {
    id: "outlined",
    label: "Outlined",
    text: "Big bold words",
    style: { font: font("headline"), size: 0.1, weight: 700, ...white, outline: "#000000", align: "center" },
    place: { x: 0.05, width: 0.9, height: 0.28, at: "middle", nudge: -0.1 },
    animate: { in: { kind: "words", duration: 800_000 } },
  },
  {
    id: "end-card",
    label: "End card",
    text: "Thanks for watching\nSee you next time",
    style: { font: font("serif"), size: 0.1, weight: 700, ...white, shadow: true, smallLines: true, align: "center" },
    place: { x: 0.05, width: 0.9, height: 0.4, at: "middle" },
  },
];

/** A new 3 s title of the preset at a time, its box fitted to the frame. */
export function titleFromPreset(preset: TextPreset, at: number, frame: { width: number; height: number }, text = preset.text): Item {
  const short = Math.min(frame.width, frame.height);
  const unit = short / frame.height;
  const height = Math.min(1, preset.place.height * unit);
  let y: number;
  if (preset.place.at === "top") y = (preset.place.margin ?? 0) * unit;
  else if (preset.place.at === "bottom") y = 1 - height - (preset.place.margin ?? 0) * unit;
  else y = (1 - height) / 2 + (preset.place.nudge ?? 0) * unit;
  y = Math.min(Math.max(0, y), 1 - height);
  const item: Item = {
    id: newId(),
    kind: "title",
    start: Math.max(0, at),
    duration: 3 * US,
    text,
    style: { ...preset.style },
    transform: { x: preset.place.x, y: Math.round(y * 10_000) / 10_000, width: preset.place.width, height: Math.round(height * 10_000) / 10_000, fit: "contain" },
  };
  if (preset.animate) item.animate = structuredClone(preset.animate);
  return item;
}
