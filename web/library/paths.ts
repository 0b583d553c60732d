// Store paths: library files named relative to the library root, components
// joined by "/", the empty text for the root itself. Also the layout of the
// tree (media sections, scripts, projects) and file types by extension.

export const RECORDINGS = "Recordings";
export const SCRIPTS = "Scripts";
export const PROJECTS = "Projects";
export const TRASH = "Trash";
export const EXPORTED = "Recordings/Video/Exported";

export const sectionKeys = ["video", "audio", "images"] as const;
export type SectionKey = (typeof sectionKeys)[number];

/** Section folders, in the order every lookup over sections takes. */
export const sectionFolders: Readonly<Record<SectionKey, string>> = {
  video: "Recordings/Video",
  audio: "Recordings/Audio",
  images: "Recordings/Images",
};

/** The folders the store makes at start, in the order it makes them. */
export const standardFolders = [sectionFolders.video, sectionFolders.audio, sectionFolders.images, SCRIPTS, PROJECTS] as const;


/** Joins the parts, splitting each at "/" and dropping empty and "." components. ".." is kept: names that reach a path are checked first. */
export function joinPath(...parts: readonly string[]): string {
  const out: string[] = [];
  for (const part of parts) for (const piece of part.split("/")) if (piece !== "" && piece !== ".") out.push(piece);
  return out.join("/");
}

export function parentPath(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** The lower-cased text after the base name's last dot; a name whose only dot leads it has none. */
export function extensionOf(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function stemOf(path: string): string {
  const name = baseName(path);
  const ext = extensionOf(name);
  return ext ? name.slice(0, name.length - ext.length - 1) : name;
}

/** The trimmed new name, given the old name's extension back when a rename would lose or change it. */
export function keepExtension(oldName: string, newName: string): string {
  const name = newName.trim();
  const ext = extensionOf(oldName);
  return ext && extensionOf(name) !== ext ? `${name}.${ext}` : name;
}

export function isWithin(path: string, folder: string): boolean {
  const p = joinPath(path);
  const f = joinPath(folder);
  return f === "" || p === f || p.startsWith(f + "/");
}

export function isSectionKey(value: unknown): value is SectionKey {
  return typeof value === "string" && (sectionKeys as readonly string[]).includes(value);
}

export function sectionOf(path: string): SectionKey | undefined {
  return sectionKeys.find((key) => isWithin(path, sectionFolders[key]));
}

/** The part of the path below its section, or below "Recordings" for media in no section; nothing elsewhere. */
export function pathInSection(path: string): string | undefined {
  const p = joinPath(path);
  const key = sectionOf(p);
  const folder = key ? sectionFolders[key] : isWithin(p, RECORDINGS) ? RECORDINGS : undefined;
  if (folder === undefined) return undefined;
  return p === folder ? "" : p.slice(folder.length + 1);
}

export function isRenderPath(path: string): boolean {
  return path.startsWith(EXPORTED + "/");
}

export type FileType = "video" | "audio" | "text" | "other";
export type MediaKind = "video" | "audio" | "image";

const videoExtensions = new Set(["webm", "mp4", "mov", "m4v", "mkv"]);
const audioExtensions = new Set(["m4a", "ogg", "oga", "opus", "wav", "mp3", "aac"]);
const textExtensions = new Set(["txt", "md"]);

export function fileType(path: string): FileType {
  const ext = extensionOf(path);
  if (videoExtensions.has(ext)) return "video";
  if (audioExtensions.has(ext)) return "audio";
  if (textExtensions.has(ext)) return "text";
  return "other";
}

export function isImagePath(path: string): boolean {
  return /\.(png|jpe?g|gif|webp|avif)$/i.test(path);
}

export function mediaKind(path: string): MediaKind | undefined {
  if (isImagePath(path)) return "image";
  const type = fileType(path);
  return type === "video" || type === "audio" ? type : undefined;
}

export function sectionKeyFor(kind: MediaKind | undefined): SectionKey {
  return kind === "audio" ? "audio" : kind === "image" ? "images" : "video";
}

/** The same place under the section for `kind`. */
export function sectionPath(kind: MediaKind | undefined, path: string): string {
  return joinPath(sectionFolders[sectionKeyFor(kind)], pathInSection(path) ?? "");
}
