// Word documents (.docx): converted to HTML by mammoth and read as HTML. The
// archive is first unpacked under size limits and handed over re-stored
// without compression, so the converter never inflates anything itself.

import mammoth from "mammoth";
import { htmlToBlocks } from "./html";
import type { ScriptBlock } from "./model";
import { readZipEntries, storeZip } from "./zip";

export async function readDocx(name: string, bytes: Uint8Array): Promise<ScriptBlock[]> {
  let entries: Map<string, Uint8Array>;
  try {
    // Pictures are never shown in a script, so they are not unpacked.
    entries = readZipEntries(bytes, (entry) => !entry.endsWith("/") && !/^word\/media\//i.test(entry));
  } catch {
    throw new Error(`"${name}" isn't a Word document that can be read.`);
  }
  const stored = storeZip(entries);
  const buffer = stored.buffer.slice(stored.byteOffset, stored.byteOffset + stored.byteLength) as ArrayBuffer;
  // The browser build of mammoth reads `arrayBuffer`, the Node build `buffer`.
  const input = { arrayBuffer: buffer, buffer: stored } as { arrayBuffer: ArrayBuffer };
  const result = await mammoth.convertToHtml(
    input,
    {
      styleMap: ["u => u", "highlight => mark"],
      includeEmbeddedStyleMap: false,
      externalFileAccess: false,
      convertImage: mammoth.images.imgElement(async () => ({ src: "" })),
    },
  );
  return htmlToBlocks(result.value);
}
