// How the modes and picked windows are named on the recorder.
import { t } from "../../i18n/index";

export type CaptureMode = "screen" | "window" | "tab" | "region";

export function modeLabel(mode: CaptureMode): string {
  return { screen: t("Entire screen"), window: t("Window"), tab: t("Browser tab"), region: t("Region") }[mode];
}

/** A window's title tells the user nothing when it is empty, a link, one word with a digit, or a generic word. */
function meaningless(raw: string): boolean {
  const title = raw.trim();
  if (title === "") return true;
  if (/^[A-Za-z-]+:\S*$/.test(title)) return true;
  if (!/\s/.test(title) && /\d/.test(title)) return true;
  return /^(screen|window|display|monitor)(\s*\d+)?$/i.test(title);
}

/** "Window: {raw}" with the picked title, else the mode's plain name. */
export function pickLabel(mode: CaptureMode, raw: string | undefined): string {
  if (mode === "window" && raw !== undefined && !meaningless(raw)) return t("Window: {raw}", [raw.trim()]);
  return modeLabel(mode);
}
