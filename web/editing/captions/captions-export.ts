// A recording's captions as a file of their own: WebVTT or SRT, saved where
// the user chooses in the app, downloaded in a browser.
import { inApp } from "../../base/platform";
import { t } from "../../i18n/index";
import { library } from "../../library/library";
import { baseName, stemOf } from "../../library/paths";
import { captionsPath, readCaptionTracks } from "../../library/side-files";
import { vttToSrt } from "../../library/webvtt";
import { downloadBlob, saveTextAs } from "../save-text";

export type CaptionFormat = "vtt" | "srt";

export interface CaptionTrackChoice {
  language: string | null;
  label: string;
}

/** The caption tracks a recording can export: its exported languages, else its own captions, else none. */
export async function captionTracks(media: string): Promise<CaptionTrackChoice[]> {
  const tracks = await readCaptionTracks(media).catch(() => []);
  if (tracks.length > 0) return tracks.map(({ language, label }) => ({ language, label }));
  return (await library().exists(captionsPath(media))) ? [{ language: null, label: t("Captions") }] : [];
}

/** The file name and text of the captions in `format`, or null when there are none. */
export async function captionsText(media: string, format: CaptionFormat, language: string | null): Promise<{ name: string; text: string } | null> {
  const lib = library();
  const tracks = language === null ? [] : await readCaptionTracks(media).catch(() => []);
  const track = tracks.find((entry) => entry.language === language);
  let vtt: string;
  if (track) vtt = track.vtt;
  else if (await lib.exists(captionsPath(media))) vtt = await lib.readText(captionsPath(media));
  else return null;
  const stem = stemOf(baseName(media));
  const name = track && tracks.length > 1 ? `${stem}.${track.language}.${format}` : `${stem}.${format}`;
  return { name, text: format === "srt" ? vttToSrt(vtt) : vtt };
}

/** The label of the save action here. */
export const saveCaptionsLabel = (format: CaptionFormat) => (inApp() ? t("Save as .{fmt}…", [format]) : t("Download .{fmt}", [format]));

/**
 * Saves the captions where the user chooses (a download in a browser) and
 * answers what to tell them, or null when the dialog was cancelled.
 */
export async function saveCaptions(media: string, format: CaptionFormat, language: string | null): Promise<string | null> {
  const made = await captionsText(media, format, language);
  if (!made) return t("There are no captions to save.");
  if (!inApp()) {
    downloadBlob(made.name, new Blob([made.text], { type: format === "srt" ? "application/x-subrip" : "text/vtt" }));
    return null;
  }
  const dest = await saveTextAs(made.name, made.text);
  return dest === null ? null : t("Saved to {dest}", [dest]);
}
