/// <reference types="node" />
// @vitest-environment happy-dom
import { execFile, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { strToU8, zipSync } from "fflate";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bodyParagraphs, bullets, flatOdt, intro, numbered, title } from "./fixtures/document";
import { blockText, type MarkName, type ScriptBlock, type TextRun } from "./model";
import { readScriptFile } from "./read-file";
import { readZipEntries, ZipTooLargeError } from "./zip";

// The PDF library expects a newer runtime than Node 20 in one place.
(Promise as unknown as { withResolvers?: unknown }).withResolvers ??= function withResolvers<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
};

const r = (text: string, ...marks: MarkName[]): TextRun => ({ text, marks });
const p = (...runs: TextRun[]): ScriptBlock => ({ type: "paragraph", runs });
const file = (name: string, content: string | Uint8Array) => ({
  name,
  bytes: typeof content === "string" ? strToU8(content) : content,
});
const texts = (blocks: ScriptBlock[]) => blocks.map(blockText);

const introRuns = [
  r(intro.before),
  r(intro.bold, "bold"),
  r(intro.mid1),
  r(intro.italic, "italic"),
  r(intro.mid2),
  r(intro.underline, "underline"),
  r(intro.after),
];
const introText = introRuns.map((x) => x.text).join("");

/** A one-page PDF with no text on it, as a scanner might make (minus the picture). */
function pdfWithoutText(): Uint8Array {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
    "<< /Length 0 >>\nstream\n\nendstream",
  ];
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return strToU8(out);
}

describe("readScriptFile on text formats", () => {
  it("reads Markdown with soft breaks as spaces", async () => {
    expect(await readScriptFile(file("a.MD", "# T\n\nline one\nline **two**"))).toEqual([
      { type: "heading", level: 1, runs: [r("T")] },
      p(r("line one line "), r("two", "bold")),
    ]);
  });

  it("reads plain text, unknown kinds and byte-order marks as paragraphs", async () => {
    const bom = new Uint8Array([0xef, 0xbb, 0xbf, ...strToU8("INT. ROOM\n\nHe **waits**.")]);
    expect(await readScriptFile(file("scene.fountain", bom))).toEqual([p(r("INT. ROOM")), p(r("He **waits**."))]);
    expect(await readScriptFile(file("empty.txt", " \n\n "))).toEqual([]);
  });

  it("reads HTML and RTF, and takes a File-like object", async () => {
    const html = new Blob(["<p>Hi <b>there</b></p>"]);
    expect(await readScriptFile({ name: "x.htm", arrayBuffer: () => html.arrayBuffer() })).toEqual([p(r("Hi "), r("there", "bold"))]);
    expect(await readScriptFile(file("x.rtf", "{\\rtf1 Caf\\'e9 \\b ok\\par}"))).toEqual([p(r("Café "), r("ok", "bold"))]);
  });

  it("refuses old Word documents", async () => {
    await expect(readScriptFile(file("Old.DOC", "x"))).rejects.toThrow(
      '"Old.DOC" is an old Word document. Save it as .docx in Word (File › Save As) and try again.',
    );
  });
});

describe("readScriptFile refusals of broken or unreadable documents", () => {
  it.each<[string, Uint8Array, string]>([
    ["bad.odt", strToU8("not a zip"), "\"bad.odt\" isn't an OpenDocument file that can be read."],
    ["nocontent.odt", zipSync({ "mimetype": strToU8("application/vnd.oasis.opendocument.text") }), "\"nocontent.odt\" isn't an OpenDocument file that can be read."],
    ["sheet.odt", zipSync({ "content.xml": strToU8('<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"><office:body><office:spreadsheet/></office:body></office:document-content>') }), "This document has no text."],
    ["bad.docx", strToU8("not a zip"), "\"bad.docx\" isn't a Word document that can be read."],
    ["bad.pdf", strToU8("%PDF-1.4 nothing else"), "\"bad.pdf\" isn't a PDF that can be read."],
    ["scan.pdf", pdfWithoutText(), "\"scan.pdf\" has no text to read because it's a scan (images of pages). Export the text from where it was written, or use a PDF with text in it."],
    ["Talk.pages", strToU8("not a zip"), "\"Talk.pages\" can't be read yet. Save or export it as text, Markdown, RTF, Word (.docx), OpenDocument (.odt), PDF or HTML and try again."],
    ["NoPreview.pages", zipSync({ "Index/Document.iwa": new Uint8Array(4) }), "\"NoPreview.pages\" can't be read yet. Save or export it as text, Markdown, RTF, Word (.docx), OpenDocument (.odt), PDF or HTML and try again."],
  ])("%s", async (name, bytes, message) => {
    await expect(readScriptFile(file(name, bytes))).rejects.toThrow(message);
  });
});

/** Sets the uncompressed size that the central directory declares for the archive's only entry. */
function declareSize(zip: Uint8Array, size: number): Uint8Array {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  for (let i = zip.length - 4; i >= 0; i--) {
    if (view.getUint32(i, true) === 0x02014b50) {
      view.setUint32(i + 24, size, true);
      return zip;
    }
  }
  throw new Error("no central directory entry");
}

describe("zip limits", () => {
  const big = new Uint8Array(2 * 1024 * 1024); // zeros: compresses to almost nothing

  it("refuses an entry that declares more than the limits before inflating it", () => {
    const zip = zipSync({ "content.xml": big });
    expect(zip.length).toBeLessThan(10_000);
    expect(() => readZipEntries(zip, () => true, { maxEntryBytes: 1024 * 1024, maxTotalBytes: 8 * 1024 * 1024 })).toThrow(ZipTooLargeError);
    expect(() => readZipEntries(zip, () => true, { maxEntryBytes: 4 * 1024 * 1024, maxTotalBytes: 1024 * 1024 })).toThrow(ZipTooLargeError);
    expect(readZipEntries(zip, (n) => n !== "content.xml", { maxEntryBytes: 1, maxTotalBytes: 1 }).size).toBe(0);
  });

  it("never inflates past the size an entry declares", () => {
    const zip = declareSize(zipSync({ "a.xml": big }), 100);
    expect(readZipEntries(zip, () => true).get("a.xml")?.length ?? 0).toBeLessThanOrEqual(100);
  });

  it("turns an oversized entry into the reader's refusal", async () => {
    const zip = declareSize(zipSync({ "word/document.xml": [new Uint8Array(64), { level: 0 }] }), 900 * 1024 * 1024);
    await expect(readScriptFile(file("huge.docx", zip))).rejects.toThrow("\"huge.docx\" isn't a Word document that can be read.");
    const odt = declareSize(zipSync({ "content.xml": [new Uint8Array(64), { level: 0 }] }), 900 * 1024 * 1024);
    await expect(readScriptFile(file("huge.odt", odt))).rejects.toThrow("\"huge.odt\" isn't an OpenDocument file that can be read.");
  });
});

const soffice = spawnSync("soffice", ["--version"], { encoding: "utf8" });
const hasSoffice = soffice.status === 0;
const officeTitle = hasSoffice
  ? "documents made by office software"
  : "documents made by office software (skipped: `soffice` not found; install Debian's libreoffice-writer-nogui)";

describe.skipIf(!hasSoffice)(officeTitle, () => {
  let dir = "";
  const made = new Map<string, Uint8Array>();

  // The conversions run one after another (they share one office profile) and without blocking
  // the test worker, which a busy machine's minutes-long synchronous run starved of its messages.
  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), "velmora-docs-"));
    writeFileSync(join(dir, "script.fodt"), flatOdt());
    writeFileSync(join(dir, "locked.txt"), "Secret words.\n");
    const convert = (target: string, source: string) =>
      new Promise<void>((done, failed) =>
        execFile(
          "soffice",
          ["--headless", `-env:UserInstallation=file://${dir}/profile`, "--convert-to", target, "--outdir", dir, join(dir, source)],
          { encoding: "utf8", timeout: 300_000 },
          (error, _out, stderr) => (error ? failed(new Error(`soffice failed: ${stderr || error.message}`)) : done()),
        ),
      );
    for (const ext of ["odt", "docx", "rtf", "pdf"]) {
      await convert(ext, "script.fodt");
      made.set(ext, new Uint8Array(readFileSync(join(dir, `script.${ext}`))));
    }
    await convert(
      'pdf:writer_pdf_Export:{"EncryptFile":{"type":"boolean","value":"true"},"DocumentOpenPassword":{"type":"string","value":"secret"}}',
      "locked.txt",
    );
    made.set("locked", new Uint8Array(readFileSync(join(dir, "locked.pdf"))));
  }, 900_000);

  afterAll(() => {
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const structured: ScriptBlock[] = [
    { type: "heading", level: 1, runs: [r(title)] },
    p(...introRuns),
    ...bullets.map((b): ScriptBlock => ({ type: "bullet", runs: [r(b)] })),
    ...numbered.map((b, i): ScriptBlock => ({ type: "ordered", n: i + 1, runs: [r(b)] })),
    ...bodyParagraphs.map((b) => p(r(b))),
  ];

  it.each(["odt", "docx"])("reads .%s with headings, lists and marks", async (ext) => {
    expect(await readScriptFile(file(`Script.${ext}`, made.get(ext)!))).toEqual(structured);
  });

  it("reads .rtf as marked paragraphs with list labels as text", async () => {
    const blocks = await readScriptFile(file("Script.rtf", made.get("rtf")!));
    expect(blocks[1]).toEqual(p(...introRuns));
    expect(texts(blocks)).toEqual([
      title,
      introText,
      ...bullets.map((b) => `• ${b}`),
      ...numbered.map((b, i) => `${i + 1}. ${b}`),
      ...bodyParagraphs,
    ]);
  });

  it("reads .pdf without running heads and page numbers, joining paragraphs across pages", async () => {
    const blocks = await readScriptFile(file("Script.pdf", made.get("pdf")!));
    expect(blocks[0]).toEqual({ type: "heading", level: 1, runs: [r(title)] });
    expect(texts(blocks)).toEqual([
      title,
      introText,
      ...bullets.map((b) => `• ${b}`),
      ...numbered.map((b, i) => `${i + 1}. ${b}`),
      ...bodyParagraphs,
    ]);
  });

  it("reads the preview inside a .pages package", async () => {
    const pages = zipSync({ "Index/Document.iwa": new Uint8Array(8), "QuickLook/Preview.pdf": made.get("pdf")! });
    const fromPages = await readScriptFile(file("Script.pages", pages));
    expect(fromPages).toEqual(await readScriptFile(file("Script.pdf", made.get("pdf")!)));
  });

  it("refuses a PDF locked with a password", async () => {
    await expect(readScriptFile(file("Locked.pdf", made.get("locked")!))).rejects.toThrow(
      '"Locked.pdf" is protected with a password. Save a copy without one and try again.',
    );
  });
});
