// The six text fonts the editor offers, bundled with the program (its page has
// no network), registered on first use, and measuring of text in them.
import montserrat from "@fontsource-variable/montserrat/files/montserrat-latin-wght-normal.woff2?url";
import montserratExt from "@fontsource-variable/montserrat/files/montserrat-latin-ext-wght-normal.woff2?url";
import oswald from "@fontsource-variable/oswald/files/oswald-latin-wght-normal.woff2?url";
import oswaldExt from "@fontsource-variable/oswald/files/oswald-latin-ext-wght-normal.woff2?url";
import fraunces from "@fontsource-variable/fraunces/files/fraunces-latin-wght-normal.woff2?url";
import frauncesExt from "@fontsource-variable/fraunces/files/fraunces-latin-ext-wght-normal.woff2?url";
import nunito from "@fontsource-variable/nunito/files/nunito-latin-wght-normal.woff2?url";
import nunitoExt from "@fontsource-variable/nunito/files/nunito-latin-ext-wght-normal.woff2?url";
import caveat from "@fontsource-variable/caveat/files/caveat-latin-wght-normal.woff2?url";
import caveatExt from "@fontsource-variable/caveat/files/caveat-latin-ext-wght-normal.woff2?url";
import mono from "@fontsource-variable/jetbrains-mono/files/jetbrains-mono-latin-wght-normal.woff2?url";
import monoExt from "@fontsource-variable/jetbrains-mono/files/jetbrains-mono-latin-ext-wght-normal.woff2?url";
import type { TitleStyle } from "../project/model";

const LATIN = "U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD";
const LATIN_EXT = "U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF";

const bundled: readonly [family: string, latin: string, latinExt: string][] = [
  ["Montserrat Variable", montserrat, montserratExt],
  ["Oswald Variable", oswald, oswaldExt],
  ["Fraunces Variable", fraunces, frauncesExt],
  ["Nunito Variable", nunito, nunitoExt],
  ["Caveat Variable", caveat, caveatExt],
  ["JetBrains Mono Variable", mono, monoExt],
];

/** What "system-ui" means when drawing. */
export const SYSTEM_FONT = "system-ui, -apple-system, 'Segoe UI', sans-serif";
export const fontFamily = (font: string | undefined): string => (!font || font === "system-ui" ? SYSTEM_FONT : font);

/** The CSS font of a style at `px` pixels. */
export function cssFont(style: Pick<TitleStyle, "font" | "weight" | "italic">, px: number, weight = style.weight): string {
  return `${style.italic ? "italic " : ""}${Math.round(Number(weight) || 400)} ${px}px ${fontFamily(style.font)}`;
}

let registered = false;
const listeners = new Set<() => void>();

function fontSet(): FontFaceSet | undefined {
  return typeof document !== "undefined" ? document.fonts : (globalThis as { fonts?: FontFaceSet }).fonts;
}

function register(): void {
  const fonts = fontSet();
  if (registered || !fonts || typeof FontFace === "undefined") return;
  registered = true;
  for (const [family, latin, ext] of bundled) {
    fonts.add(new FontFace(family, `url(${latin}) format('woff2')`, { weight: "100 900", unicodeRange: LATIN }));
    fonts.add(new FontFace(family, `url(${ext}) format('woff2')`, { weight: "100 900", unicodeRange: LATIN_EXT }));
  }
}

/** Called once whenever fonts have finished loading (text must be measured again). */
export function onFontsLoaded(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Loads the fonts a style needs for `text`; never fails (the fallback font is used). */
export async function loadFonts(style: Pick<TitleStyle, "font" | "weight" | "italic">, text: string): Promise<void> {
  register();
  const fonts = fontSet();
  if (!fonts) return;
  const weights = new Set([Number(style.weight) || 400, 400, 600, 700]);
  try {
    const loaded = await Promise.all([...weights].map((w) => fonts.load(cssFont(style, 16, w), text || "A")));
    if (loaded.some((faces) => faces.length)) for (const listener of listeners) listener();
  } catch {
    // A font that can't load is drawn in the fallback font.
  }
}

let measuring: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null | undefined;

/** The width of `text` in units of the frame's short side, for text of `style.size`. */
export function measureText(text: string, style: Pick<TitleStyle, "font" | "weight" | "italic" | "size">): number {
  register();
  if (measuring === undefined) {
    measuring =
      typeof OffscreenCanvas !== "undefined"
        ? new OffscreenCanvas(1, 1).getContext("2d")
        : typeof document !== "undefined"
          ? document.createElement("canvas").getContext("2d")
          : null;
  }
  const px = 100;
  if (!measuring) return text.length * 0.55 * style.size;
  measuring.font = cssFont(style, px);
  return (measuring.measureText(text).width / px) * style.size;
}
