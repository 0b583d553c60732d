// How a store path is shown to the user: sections by their translated labels.
import { t } from "../i18n/index";
import { joinPath, RECORDINGS, sectionFolders, sectionOf, isWithin, type SectionKey } from "./paths";

const sectionLabels = (): Record<SectionKey, string> => ({ video: t("Video"), audio: t("Audio"), images: t("Images") });

/** The path as the user sees it: "Video › Talks › a.mp4", "Media › old.webm", "Scripts › Intro.md". */
export function displayPath(path: string): string {
  const p = joinPath(path);
  const key = sectionOf(p);
  let shown = p;
  if (key) shown = joinPath(sectionLabels()[key], p.slice(sectionFolders[key].length));
  else if (isWithin(p, RECORDINGS)) shown = joinPath(t("Media"), p.slice(RECORDINGS.length));
  return shown.split("/").join(" \u203a ");
}
