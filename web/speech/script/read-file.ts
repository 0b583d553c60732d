// Turning a chosen document file into a script document, by its extension.

import { decodeCp1252 } from "./cp1252";
import { htmlToBlocks } from "./html";
import { parseMarkdown } from "./markdown-read";
import { fileExtension, plainParagraphs, TEXT_FILE_KINDS, type ScriptBlock } from "./model";
import { readRtf } from "./rtf";

/** A file to read: its name and its bytes, given directly or by a File/Blob. */
export type ScriptFileInput =
  | { name: string; bytes: Uint8Array | ArrayBuffer }
  | { name: string; arrayBuffer(): Promise<ArrayBuffer> };

async function bytesOf(file: ScriptFileInput): Promise<Uint8Array> {
  // A File may have a bytes() method of its own; only a given buffer counts here.
  const given = (file as { bytes?: unknown }).bytes;
  if (given instanceof Uint8Array) return given;
  if (given instanceof ArrayBuffer) return new Uint8Array(given);
  return new Uint8Array(await (file as { arrayBuffer(): Promise<ArrayBuffer> }).arrayBuffer());
}

const utf8 = new TextDecoder("utf-8");

/** RTF is meant to be 7-bit, but some writers put raw UTF-8 or Windows-1252 bytes in it. */
function rtfSource(bytes: Uint8Array): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return decodeCp1252(bytes);
  }
}

/** Reads a document file as a script. Rejects with a sentence that can be shown as it is. */
export async function readScriptFile(file: ScriptFileInput): Promise<ScriptBlock[]> {
  const bytes = await bytesOf(file);
  const name = file.name;
  switch (fileExtension(name)) {
    case "md":
    case "markdown":
      return parseMarkdown(utf8.decode(bytes), "space");
    case "rtf":
      return readRtf(rtfSource(bytes));
    case "html":
    case "htm":
      return htmlToBlocks(utf8.decode(bytes));
    // The readers of packaged formats are loaded when first needed: they are large.
    case "docx":
      return (await import("./docx")).readDocx(name, bytes);
    case "odt":
      return (await import("./odt")).readOdt(name, bytes);
    case "pdf":
      return (await import("./pdf")).readPdf(name, bytes);
    case "doc":
      throw new Error(`"${name}" is an old Word document. Save it as .docx in Word (File › Save As) and try again.`);
    case "pages":
      return readPages(name, bytes);
    default:
      return plainParagraphs(utf8.decode(bytes));
  }
}

async function readPages(name: string, bytes: Uint8Array): Promise<ScriptBlock[]> {
  // The archive reader loads with the first such file, not with the prompter.
  const { readZipEntries } = await import("./zip");
  let preview: Uint8Array | undefined;
  try {
    preview = readZipEntries(bytes, (entry) => entry === "QuickLook/Preview.pdf").get("QuickLook/Preview.pdf");
  } catch {
    preview = undefined;
  }
  if (!preview) throw new Error(`"${name}" can't be read yet. Save or export it as ${TEXT_FILE_KINDS} and try again.`);
  return (await import("./pdf")).readPdf(name, preview);
}
