// The QR code of a link: the matrix, an SVG of dark runs, and a PNG drawn on a
// canvas that reads as 300 dots per inch when printed.
import { encode } from "uqr";

export interface QrMatrix {
  size: number;
  dark: boolean[][];
}

/** The code's modules with a quiet border of `border` modules on each side. */
export function qrMatrix(text: string, border = 4): QrMatrix {
  const code = encode(text, { boostEcc: true, border });
  return { size: code.size, dark: code.data };
}

/** Each row's runs of dark modules as [column, row, length]. */
export function darkRuns(matrix: QrMatrix): [number, number, number][] {
  const runs: [number, number, number][] = [];
  matrix.dark.forEach((row, y) => {
    for (let x = 0; x < row.length; ) {
      if (!row[x]) {
        x++;
        continue;
      }
      const start = x;
      while (x < row.length && row[x]) x++;
      runs.push([start, y, x - start]);
    }
  });
  return runs;
}

export function qrSvg(text: string, border = 4): string {
  const matrix = qrMatrix(text, border);
  const n = matrix.size;
  const path = darkRuns(matrix)
    .map(([x, y, length]) => `M${x} ${y}h${length}v1h-${length}z`)
    .join("");
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${n} ${n}" width="${8 * n}" height="${8 * n}" shape-rendering="crispEdges">` +
    `<rect width="${n}" height="${n}" fill="#fff"/><path d="${path}" fill="#000"/></svg>`
  );
}

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

/** The PNG chunk checksum: CRC-32 with the reflected polynomial. */
export function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** 300 dots per inch in pixels per metre. */
export const PRINT_PIXELS_PER_METRE = Math.round(300 / 0.0254);

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

/** The PNG with its size chunks replaced by one saying 300 dots per inch, right after the header chunk. */
export function withPrintResolution(png: Uint8Array): Uint8Array {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  const parts: Uint8Array[] = [png.subarray(0, 8)];
  const phys = new Uint8Array(9);
  const physView = new DataView(phys.buffer);
  physView.setUint32(0, PRINT_PIXELS_PER_METRE);
  physView.setUint32(4, PRINT_PIXELS_PER_METRE);
  phys[8] = 1;
  for (let at = 8; at + 12 <= png.length; ) {
    const length = view.getUint32(at);
    const end = at + 12 + length;
    if (end > png.length) throw new Error("The PNG is cut short.");
    const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
    if (type !== "pHYs") parts.push(png.subarray(at, end));
    if (type === "IHDR") parts.push(chunk("pHYs", phys));
    at = end;
  }
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

/** The code as a PNG for print: about 1200 pixels across, white behind black runs. */
export async function qrPng(text: string): Promise<Blob> {
  const matrix = qrMatrix(text);
  const module = Math.ceil(1200 / matrix.size);
  const side = module * matrix.size;
  const canvas = document.createElement("canvas");
  canvas.width = side;
  canvas.height = side;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("No canvas to draw the code on.");
  context.fillStyle = "#fff";
  context.fillRect(0, 0, side, side);
  context.fillStyle = "#000";
  for (const [x, y, length] of darkRuns(matrix)) context.fillRect(x * module, y * module, length * module, module);
  const drawn = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!drawn) throw new Error("The canvas made no PNG.");
  const bytes = withPrintResolution(new Uint8Array(await drawn.arrayBuffer()));
  return new Blob([bytes as BlobPart], { type: "image/png" });
}
