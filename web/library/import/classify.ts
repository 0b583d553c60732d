// Sorting found files into library sections, or refusing them with a sentence that says what
// to do instead.
import { t } from "../../i18n/index";
import { sideSuffixes } from "../hidden";
import { baseName, extensionOf, fileType, joinPath, parentPath, stemOf } from "../paths";
import { isAudioOnlyFile } from "../tree/audio-only";
import { importHelpers } from "./helpers";
import { importSections, type ImportFile, type ImportItem, type ImportKind, type ImportSection, type SourceEntry } from "./model";
import { cleanFolder, cleanName } from "./names";

const PROJECT_SUFFIX = ".project.json";

/** Pictures the webview may not show, and what they become. */
const conversions: Record<string, "png" | "jpg"> = { tif: "png", tiff: "png", bmp: "png", heic: "jpg", heif: "jpg" };

export function needsConversion(name: string): boolean {
  return name.includes(".") && extensionOf(name) in conversions;
}

/** The name a converted picture is stored under. */
export function convertedName(name: string): string {
  const target = conversions[extensionOf(name)];
  return target ? `${stemOf(name)}.${target}` : name;
}

/** The side-file suffix a name ends with, if any (a name that is only the suffix has none). */
export function sideSuffixOf(name: string): string | undefined {
  return sideSuffixes.find((suffix) => name.length > suffix.length && name.toLowerCase().endsWith(suffix));
}

const todoVideo = () => t("Convert it to MP4, MOV or WebM first.");
const todoAudio = () => t("Convert it to MP3, WAV or M4A first.");
const todoPicture = () => t("Save it as PNG, JPEG or WebP first.");

function refusalFor(name: string): string {
  const ext = extensionOf(name);
  if (sideSuffixOf(name)) return t("This is a recording's transcript or captions. To add it, drop it together with its recording.");
  if (ext === "") return t("This isn't video, audio, an image, a script or a project.");
  if (ext === "doc") return t("This is an old Word document. Save it as .docx in Word (File › Save As), then add that.");
  if (ext === "pages") {
    return t("Velmora can't read this kind of file yet. Save or export it as {TEXT_FILE_KINDS}, then add that.", [importHelpers()?.textFileKinds ?? "text or Markdown"]);
  }
  const todo = ["avi", "wmv", "flv", "mpg", "mpeg", "3gp", "ts", "mts", "m2ts", "vob"].includes(ext)
    ? todoVideo()
    : ["flac", "aif", "aiff", "wma", "amr", "caf"].includes(ext)
      ? todoAudio()
      : ["svg", "psd", "raw"].includes(ext)
        ? todoPicture()
        : t("It takes video, audio, images, scripts and projects.");
  return t("The library doesn't take .{ext} files. {todo}", [ext, todo]);
}

type Sorted = Pick<ImportItem, "section" | "kind" | "name" | "reason" | "convert">;

/** A file read as a range source, for the sound-only test. */
function rangeOf(file: ImportFile) {
  return {
    size: file.size,
    read: async (start: number, end: number) => {
      const part = await file.slice(start, end);
      return part instanceof Uint8Array ? part : new Uint8Array(await part.arrayBuffer());
    },
  };
}

/** Which section one file goes to, by its extension (and, for video, whether it holds only sound). */
export async function classifyEntry(entry: SourceEntry): Promise<Sorted> {
  const name = entry.file.name;
  const ext = extensionOf(name);
  const clean = cleanName(name);
  const refuse = (reason: string): Sorted => ({ name: clean, reason });
  if (sideSuffixOf(name)) return refuse(refusalFor(name));
  if (["png", "jpg", "jpeg", "gif", "webp", "avif"].includes(ext)) return { section: "images", kind: "image", name: clean };
  if (needsConversion(name)) return { section: "images", kind: "image", name: convertedName(clean), convert: true };
  const type = fileType(name);
  if (type === "audio") return { section: "audio", kind: "audio", name: clean };
  if (type === "video") {
    const soundOnly = await isAudioOnlyFile(rangeOf(entry.file));
    return soundOnly ? { section: "audio", kind: "audio", name: clean } : { section: "video", kind: "video", name: clean };
  }
  if (type === "text") return { section: "scripts", kind: "script", name: clean };
  const helpers = importHelpers();
  if (helpers?.isScriptFile(name)) return { section: "scripts", kind: "document", name: `${stemOf(clean)}.md` };
  if (ext === "json") {
    const isProjectFile = name.toLowerCase().endsWith(PROJECT_SUFFIX);
    try {
      if (!helpers) throw new Error("");
      helpers.readProject(await entry.file.text());
      return { section: "projects", kind: "project", name: isProjectFile ? clean : `${stemOf(clean)}${PROJECT_SUFFIX}` };
    } catch (error) {
      const said = error instanceof Error ? error.message : "";
      return refuse(isProjectFile ? said || t("This project file is damaged.") : t("This isn't a project file."));
    }
  }
  return refuse(refusalFor(name));
}

const sectionOrder = [...importSections, undefined];
const collator = new Intl.Collator(undefined, { numeric: true });

function sortItems(items: ImportItem[]): ImportItem[] {
  return items.sort(
    (a, b) => sectionOrder.indexOf(a.section) - sectionOrder.indexOf(b.section) || collator.compare(a.folder, b.folder) || collator.compare(a.name, b.name),
  );
}

async function takeKind(entry: SourceEntry): Promise<boolean> {
  if (entry.file.name !== "take.json" || entry.folder === "") return false;
  try {
    const data: unknown = JSON.parse(await entry.file.text());
    return typeof data === "object" && data !== null && (data as { kind?: unknown }).kind === "take";
  } catch {
    return false;
  }
}

/**
 * Sorts entries into items: take folders first (each one item with all its files), then side
 * files with the medium of the same folder they belong to, then every other file on its own.
 * Ordered by section, folder and name; refused files last.
 */
export async function classifyEntries(entries: readonly SourceEntry[], firstId = 1): Promise<ImportItem[]> {
  let id = firstId;
  const items: ImportItem[] = [];
  let rest = [...entries];

  for (const entry of entries) {
    if (!(await takeKind(entry))) continue;
    const members = rest.filter((e) => e.folder === entry.folder && e !== entry);
    rest = rest.filter((e) => e.folder !== entry.folder);
    items.push({
      id: id++,
      section: "video",
      kind: "take",
      name: cleanName(baseName(entry.folder)),
      folder: cleanFolder(parentPath(entry.folder)),
      file: entry.file,
      sidecars: [],
      parts: members.map((e) => ({ name: cleanName(e.file.name), file: e.file })),
      bytes: members.reduce((sum, e) => sum + e.file.size, entry.file.size),
      sources: [entry, ...members],
    });
  }

  const sides = rest.filter((e) => sideSuffixOf(e.file.name));
  const singles = rest.filter((e) => !sideSuffixOf(e.file.name));
  const byMedium = new Map<SourceEntry, ImportItem>();
  for (const entry of singles) {
    const sorted = await classifyEntry(entry);
    const item: ImportItem = { id: id++, ...sorted, folder: cleanFolder(entry.folder), file: entry.file, sidecars: [], parts: [], bytes: entry.file.size, sources: [entry] };
    items.push(item);
    byMedium.set(entry, item);
  }
  const mediaSections: readonly (ImportSection | undefined)[] = ["video", "audio", "images"];
  for (const side of sides) {
    const suffix = sideSuffixOf(side.file.name)!;
    const owner = side.file.name.slice(0, -suffix.length);
    const medium = singles.find((e) => e.folder === side.folder && e.file.name === owner && mediaSections.includes(byMedium.get(e)?.section));
    const item = medium && byMedium.get(medium);
    if (item) {
      item.sidecars.push({ suffix: side.file.name.slice(owner.length), file: side.file });
      item.bytes += side.file.size;
      item.sources.push(side);
    } else {
      items.push({ id: id++, ...(await classifyEntry(side)), folder: cleanFolder(side.folder), file: side.file, sidecars: [], parts: [], bytes: side.file.size, sources: [side] });
    }
  }
  return sortItems(items);
}

/** The entries with those of a new batch added, leaving out any already there (same folder, name, size and time). */
export function withNewEntries(known: readonly SourceEntry[], found: readonly SourceEntry[]): SourceEntry[] {
  const same = (a: SourceEntry, b: SourceEntry) => a.folder === b.folder && a.file.name === b.file.name && a.file.size === b.file.size && a.file.lastModified === b.file.lastModified;
  const out = [...known];
  for (const entry of found) if (!out.some((other) => same(other, entry))) out.push(entry);
  return out;
}

export type { ImportKind };
export const sourcePath = (entry: SourceEntry) => joinPath(entry.folder, entry.file.name);
