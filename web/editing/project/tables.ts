// The frame shapes, new-project presets, length limits and text fonts the screens offer.
import { t } from "../../i18n/index";

export type ShapeId = "wide" | "tall" | "square" | "portrait" | "classic";

export interface Shape {
  id: ShapeId;
  label: string;
  ratio: readonly [number, number];
  help: string;
}

export const shapes: readonly Shape[] = [
  { id: "wide", label: "Wide (16:9)", ratio: [16, 9], help: "For YouTube, websites, classes and TVs." },
  { id: "tall", label: "Tall (9:16)", ratio: [9, 16], help: "For TikTok, Instagram Reels, YouTube Shorts and phones held upright." },
  { id: "square", label: "Square (1:1)", ratio: [1, 1], help: "Works in any feed, including Facebook, LinkedIn and X." },
  { id: "portrait", label: "Portrait (4:5)", ratio: [4, 5], help: "For Instagram and Facebook posts. The largest size a feed shows." },
  { id: "classic", label: "Classic (4:3)", ratio: [4, 3], help: "For older videos, 4:3 slides or a document camera." },
];

/** The shape with that id; an unknown id counts as wide. */
export const shapeById = (id: string): Shape => shapes.find((shape) => shape.id === id) ?? shapes[0]!;

export interface ProjectPreset {
  id: string;
  label: string;
  icon: string;
  shape: ShapeId;
  limit?: { seconds: number; name: string };
  help: string;
}

export const projectPresets: readonly ProjectPreset[] = [
  { id: "youtube", label: "YouTube video", icon: "youtube", shape: "wide", help: "Wide (16:9), any length. Also good for websites, classes and TVs." },
  { id: "shorts", label: "YouTube Shorts", icon: "phone", shape: "tall", limit: { seconds: 180, name: "YouTube Shorts" }, help: "Tall (9:16), up to 3 minutes." },
  { id: "reels", label: "Instagram Reels", icon: "instagram", shape: "tall", limit: { seconds: 180, name: "Instagram Reels" }, help: "Tall (9:16), up to 3 minutes." },
  { id: "tiktok", label: "TikTok", icon: "tiktok", shape: "tall", limit: { seconds: 600, name: "TikTok" }, help: "Tall (9:16), up to 10 minutes." },
  { id: "post", label: "Feed post", icon: "postcard", shape: "portrait", help: "Portrait (4:5), the largest size Instagram and Facebook feeds show." },
  { id: "square", label: "Square", icon: "square", shape: "square", help: "Square (1:1). Works in any feed." },
  { id: "custom", label: "Custom", icon: "sliders", shape: "wide", help: "Pick the shape yourself." },
];

export const lengthLimits: readonly { seconds: number; name: string }[] = [
  { seconds: 60, name: "a one-minute video" },
  { seconds: 180, name: "YouTube Shorts and Instagram Reels" },
  { seconds: 600, name: "TikTok" },
];

/** A limit as spoken: whole minutes as minutes, anything else in seconds. */
export function limitText(seconds: number): string {
  if (seconds % 60 !== 0) return t("{seconds} seconds", [seconds]);
  const minutes = seconds / 60;
  return minutes === 1 ? t("1 minute") : t("{minutes} minutes", [minutes]);
}

export const textFonts: readonly { value: string; label: string; short?: string }[] = [
  { value: "'Montserrat Variable', system-ui, sans-serif", label: "Montserrat (sans serif)", short: "sans" },
  { value: "'Oswald Variable', Impact, 'Arial Narrow Bold', sans-serif", label: "Oswald (tall headline)", short: "headline" },
  { value: "'Fraunces Variable', Georgia, serif", label: "Fraunces (serif)", short: "serif" },
  { value: "'Nunito Variable', ui-rounded, system-ui, sans-serif", label: "Nunito (rounded)", short: "rounded" },
  { value: "'Caveat Variable', 'Bradley Hand', 'Segoe Print', cursive", label: "Caveat (handwritten)", short: "handwritten" },
  { value: "'JetBrains Mono Variable', ui-monospace, Menlo, monospace", label: "JetBrains Mono (typewriter)", short: "typewriter" },
  { value: "system-ui", label: "This device's sans serif" },
  { value: "Georgia, 'Times New Roman', Times, serif", label: "This device's serif" },
  { value: "ui-rounded, 'SF Pro Rounded', 'Arial Rounded MT Bold', 'Varela Round', system-ui, sans-serif", label: "This device's rounded" },
  { value: "Impact, Haettenschweiler, 'Arial Narrow Bold', 'Arial Black', sans-serif", label: "This device's headline" },
  { value: "ui-monospace, Menlo, Consolas, 'Courier New', monospace", label: "This device's typewriter" },
  { value: "'Bradley Hand', 'Segoe Print', 'Comic Sans MS', 'Comic Neue', cursive", label: "This device's handwriting" },
];

/** The style of caption text and of new titles. */
export const captionTextStyle = {
  font: "system-ui",
  size: 0.05,
  weight: 400,
  color: "#ffffff",
  background: "#000000bf",
  align: "center",
} as const;
