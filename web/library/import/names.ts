// Names and sizes as the add chooser shows and stores them.
import { t } from "../../i18n/index";

/** A file name safe in every file system: reserved characters become "-", no leading dots, never empty. */
export function cleanName(name: string): string {
  const cleaned = name.replace(/[/\\:*?"<>|]/g, "-").trim().replace(/^\.+/, "").trim();
  return cleaned === "" ? "Untitled" : cleaned;
}

/** A relative folder cleaned component by component. */
export function cleanFolder(folder: string): string {
  return folder
    .split("/")
    .filter((part) => part !== "")
    .map(cleanName)
    .join("/");
}

/** Walks skip these: hidden names and the system's own leftovers. */
export function isSkippedInWalk(name: string): boolean {
  return name.startsWith(".") || name === "Thumbs.db" || name === "desktop.ini";
}

/** Sizes in decimal units, as disks are sold. */
export function formatSize(bytes: number): string {
  const units: [number, string][] = [
    [1e12, "TB"],
    [1e9, "GB"],
  ];
  if (bytes === 0) return t("0 GB");
  for (const [size, unit] of units) if (bytes >= size) return `${(bytes / size).toFixed(1)} ${unit}`;
  if (bytes >= 1e6) return `${Math.round(bytes / 1e6)} MB`;
  if (bytes >= 1e3) return `${Math.round(bytes / 1e3)} KB`;
  return t("{bytes} bytes", [bytes]);
}

/** "a", "a and b", "a, b and c". */
export function joinWords(words: readonly string[]): string {
  if (words.length <= 1) return words.join("");
  return `${words.slice(0, -1).join(", ")} ${t("and")} ${words[words.length - 1]}`;
}
