// Which files the media tree shows, how each kind is drawn, and the line of
// facts under an item.
import { appLanguage, t } from "../../i18n/index";
import { extensionOf, fileType, isImagePath, sectionFolders, type SectionKey } from "../paths";
import type { ItemKind, MediaItem } from "./types";

/** The kind of a file of the media tree by its name; nothing for files the tree leaves out. */
export function fileKind(path: string): Exclude<ItemKind, "take"> | undefined {
  if (isImagePath(path)) return "image";
  const type = fileType(path);
  return type === "video" || type === "audio" ? type : undefined;
}

export function sectionOfKind(kind: ItemKind): SectionKey {
  return kind === "audio" ? "audio" : kind === "image" ? "images" : "video";
}

export const sectionFolderOfKind = (kind: ItemKind): string => sectionFolders[sectionOfKind(kind)];

export const kindIcons: Readonly<Record<ItemKind, string>> = {
  take: "pip",
  video: "camera-video",
  audio: "music-note-beamed",
  image: "image",
};

function formatName(path: string): string {
  const ext = extensionOf(path);
  if (ext === "webm") return "WebM";
  if (ext === "jpg") return "JPEG";
  return ext.toUpperCase();
}

/** "Screen + camera" or the format, then the modification time: "MP4 · 3 Mar 2026, 14:05". */
export function mediaMeta(item: Pick<MediaItem, "kind" | "path" | "modifiedMs">): string {
  const parts = [item.kind === "take" ? t("Screen + camera") : formatName(item.path)];
  if (item.modifiedMs !== undefined && item.modifiedMs > 0) {
    parts.push(new Intl.DateTimeFormat(appLanguage, { dateStyle: "medium", timeStyle: "short" }).format(new Date(item.modifiedMs)));
  }
  return parts.filter(Boolean).join(" · ");
}
