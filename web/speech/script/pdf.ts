// PDF scripts: the text layer of every page through the PDF library, with
// script evaluation and font loading off, then laid out as paragraphs.

import type { ScriptBlock } from "./model";
import { pdfPagesToBlocks, type PdfTextItem } from "./pdf-layout";

type PdfJs = typeof import("pdfjs-dist/legacy/build/pdf.mjs");

let pdfjsLoading: Promise<PdfJs> | null = null;

function runningInNode(): boolean {
  const proc = (globalThis as { process?: { versions?: { node?: string } } }).process;
  return typeof proc?.versions?.node === "string";
}

/** Loads the library once. In a page it gets its worker; under Node it runs the worker code in-process. */
function loadPdfJs(): Promise<PdfJs> {
  pdfjsLoading ??= (async () => {
    const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");
    if (runningInNode()) {
      // Hidden from the bundler so that page builds do not carry a second copy of the worker.
      const workerModule = "pdfjs-dist/legacy/build/pdf.worker.mjs";
      (globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = await import(/* @vite-ignore */ workerModule);
    } else if (!pdfjs.GlobalWorkerOptions.workerSrc && !pdfjs.GlobalWorkerOptions.workerPort) {
      pdfjs.GlobalWorkerOptions.workerSrc = (await import("pdfjs-dist/legacy/build/pdf.worker.min.mjs?url")).default;
    }
    return pdfjs;
  })();
  pdfjsLoading.catch(() => {
    pdfjsLoading = null;
  });
  return pdfjsLoading;
}

export async function readPdf(name: string, bytes: Uint8Array): Promise<ScriptBlock[]> {
  const pdfjs = await loadPdfJs();
  const params: Parameters<PdfJs["getDocument"]>[0] & { isEvalSupported: false } = {
    // A plain copy: the library hands the buffer to its worker, which detaches it.
    data: new Uint8Array(bytes),
    // Current versions never evaluate code from a file; older ones honour this flag.
    isEvalSupported: false,
    disableFontFace: true,
    useSystemFonts: false,
    verbosity: pdfjs.VerbosityLevel.ERRORS,
  };
  const task = pdfjs.getDocument(params);
  const pages: PdfTextItem[][] = [];
  try {
    let doc;
    try {
      doc = await task.promise;
    } catch (err) {
      if ((err as { name?: string } | null)?.name === "PasswordException") {
        throw new Error(`"${name}" is protected with a password. Save a copy without one and try again.`);
      }
      throw new Error(`"${name}" isn't a PDF that can be read.`);
    }
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      const content = await page.getTextContent();
      const items: PdfTextItem[] = [];
      for (const item of content.items) {
        if ("str" in item) items.push({ str: item.str, transform: item.transform, width: item.width, height: item.height });
      }
      pages.push(items);
      page.cleanup();
    }
  } finally {
    await task.destroy();
  }
  const blocks = pdfPagesToBlocks(pages);
  if (!blocks.length) {
    throw new Error(
      `"${name}" has no text to read because it's a scan (images of pages). Export the text from where it was written, or use a PDF with text in it.`,
    );
  }
  return blocks;
}
