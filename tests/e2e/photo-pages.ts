// Photographed script pages for tests and benchmarks, rendered with ImageMagick: printed text on a
// white page, turned, stored as JPEG with an EXIF orientation, or blank.
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";

/** Renders `paragraphs` onto a page `width` pixels wide as PNG or JPEG (by the file's extension). */
export function renderPage(file: string, paragraphs: readonly string[], options: { width?: number; height?: number; turn?: number; footer?: string } = {}): void {
  const width = options.width ?? 1800;
  const pointsize = Math.round((42 * width) / 1800);
  // One caption per paragraph, stacked with space between as printed pages have it: ImageMagick's
  // caption refuses some long texts whole.
  const pieces = [...paragraphs, ...(options.footer ? [options.footer] : [])];
  const args = ["-background", "white", "-fill", "black", "-font", "DejaVu-Serif", "-pointsize", String(pointsize)];
  pieces.forEach((text, i) => {
    if (i > 0) args.push("(", "-size", `${width - 240}x${2 * pointsize}`, "xc:white", ")");
    args.push("(", "-size", `${width - 240}x`, `caption:${text}`, ")");
  });
  args.push("-append", "-bordercolor", "white", "-border", "120");
  if (options.height) args.push("-gravity", "north", "-extent", `${width}x${options.height}`);
  if (options.turn) args.push("-rotate", String(options.turn));
  const made = spawnSync("convert", [...args, "-quality", "92", file], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`convert failed: ${made.stderr}`);
}

export function blankPage(file: string): void {
  const made = spawnSync("convert", ["-size", "1200x1600", "xc:white", file], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`convert failed: ${made.stderr}`);
}

/**
 * Puts an EXIF block with this orientation into a JPEG, as a camera does. `damaged` makes the
 * block's first directory point past its end, as a cut or corrupted file has it.
 */
export function setExifOrientation(file: string, orientation: number, damaged = false): void {
  const jpeg = readFileSync(file);
  const tiff = Buffer.alloc(26);
  tiff.write("MM", 0, "latin1");
  tiff.writeUInt16BE(42, 2);
  tiff.writeUInt32BE(damaged ? 0xfff0 : 8, 4);
  tiff.writeUInt16BE(1, 8);
  tiff.writeUInt16BE(0x0112, 10);
  tiff.writeUInt16BE(3, 12);
  tiff.writeUInt32BE(1, 14);
  tiff.writeUInt16BE(orientation, 18);
  const body = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff]);
  const head = Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff]);
  writeFileSync(file, Buffer.concat([jpeg.subarray(0, 2), head, body, jpeg.subarray(2)]));
}

const wordsOf = (text: string) => text.toLowerCase().split(/\s+/).map((w) => w.replace(/[^\p{L}\p{N}]/gu, "")).filter(Boolean);

/** The share of the expected words that were read right, in order (longest common run of words). */
export function wordsReadRight(expected: string, read: string): number {
  const a = wordsOf(expected);
  const b = wordsOf(read);
  let previous = new Array<number>(b.length + 1).fill(0);
  for (let i = 1; i <= a.length; i++) {
    const row = new Array<number>(b.length + 1).fill(0);
    for (let j = 1; j <= b.length; j++) row[j] = a[i - 1] === b[j - 1] ? previous[j - 1]! + 1 : Math.max(previous[j]!, row[j - 1]!);
    previous = row;
  }
  return a.length ? previous[b.length]! / a.length : 1;
}
