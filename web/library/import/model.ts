// What the add chooser works on: files found in a drop or at given paths, and the items they
// are sorted into.

/** A file to import: a browser File, or a file on disk read through the files plugin. */
export interface ImportFile {
  readonly name: string;
  readonly size: number;
  readonly lastModified: number;
  text(): Promise<string>;
  arrayBuffer(): Promise<ArrayBuffer>;
  slice(start: number, end: number): Blob | Promise<Blob | Uint8Array>;
  /** The absolute path of a file given by path; the native side copies those itself. */
  readonly path?: string;
}

export interface SourceEntry {
  file: ImportFile;
  /** The folders it was found in, relative to what was dropped ("Trip/Day 1"); empty for a single file. */
  folder: string;
}

export type ImportSection = "video" | "audio" | "images" | "scripts" | "projects";
export type ImportKind = "video" | "audio" | "image" | "script" | "document" | "project" | "take";

export const importSections: readonly ImportSection[] = ["video", "audio", "images", "scripts", "projects"];

export interface Sidecar {
  suffix: string;
  file: ImportFile;
}

export interface ImportItem {
  id: number;
  section?: ImportSection;
  kind?: ImportKind;
  name: string;
  folder: string;
  file: ImportFile;
  sidecars: Sidecar[];
  parts: { name: string; file: ImportFile }[];
  reason?: string;
  convert?: boolean;
  bytes: number;
  sources: SourceEntry[];
}

export type ItemStatus = "adding" | { added: true; path: string } | { failed: true; error: string };
