/// <reference types="node" />
// The QR code's drawing runs and the PNG rewrite that makes it print at 300 dpi.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { crc32 as zlibCrc32, deflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { darkRuns, qrMatrix, qrSvg, withPrintResolution } from "./qr";

function pngChunk(type: string, data: Uint8Array): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlibCrc32(Buffer.concat([head.subarray(4), data])) >>> 0);
  return Buffer.concat([head, data, crc]);
}

/** A 2 × 2 grey PNG that already says 72 dpi, in a chunk placed after the picture data. */
function smallPng(): Uint8Array {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(2, 0);
  header.writeUInt32BE(2, 4);
  header[8] = 8; // bit depth
  header[9] = 0; // greyscale
  const rows = Buffer.from([0, 128, 128, 0, 128, 128]);
  const phys = Buffer.alloc(9);
  phys.writeUInt32BE(2835, 0);
  phys.writeUInt32BE(2835, 4);
  phys[8] = 1;
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", deflateSync(rows)),
    pngChunk("pHYs", phys),
    pngChunk("IEND", new Uint8Array()),
  ]);
}

function chunks(png: Uint8Array): { type: string; data: Buffer; crcOk: boolean }[] {
  const bytes = Buffer.from(png);
  const out = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    const crcOk = bytes.readUInt32BE(at + 8 + length) === zlibCrc32(bytes.subarray(at + 4, at + 8 + length)) >>> 0;
    out.push({ type, data, crcOk });
    at += 12 + length;
  }
  return out;
}

describe("QR code", () => {
  it("draws exactly the dark modules as row runs, inside a quiet border", () => {
    const matrix = qrMatrix("https://cloud.test/s/AbCdEf0123456789");
    const redrawn = matrix.dark.map((row) => row.map(() => false));
    for (const [x, y, length] of darkRuns(matrix)) for (let i = 0; i < length; i++) redrawn[y]![x + i] = true;
    expect(redrawn).toEqual(matrix.dark);
    expect(matrix.dark.slice(0, 4).flat().some(Boolean)).toBe(false);
    expect(matrix.dark.every((row) => !row.slice(0, 4).some(Boolean) && !row.slice(-4).some(Boolean))).toBe(true);

    const svg = qrSvg("https://cloud.test/s/x");
    const n = qrMatrix("https://cloud.test/s/x").size;
    expect(svg).toContain(`viewBox="0 0 ${n} ${n}" width="${8 * n}" height="${8 * n}"`);
    expect(svg).toMatch(/<path d="(M\d+ \d+h\d+v1h-\d+z)+"/);
  });

  it("rewrites a PNG to say 300 dpi right after its header, with a valid checksum, leaving the picture alone", () => {
    const before = smallPng();
    const after = withPrintResolution(before);
    const list = chunks(after);
    expect(list.map((c) => c.type)).toEqual(["IHDR", "pHYs", "IDAT", "IEND"]);
    expect(list.every((c) => c.crcOk)).toBe(true);
    const phys = list[1]!.data;
    expect([phys.length, phys.readUInt32BE(0), phys.readUInt32BE(4), phys[8]]).toEqual([9, 11811, 11811, 1]);
    expect(list[2]!.data).toEqual(chunks(before)[1]!.data);

    const folder = mkdtempSync(join(tmpdir(), "qr-png-"));
    try {
      writeFileSync(join(folder, "a.png"), after);
      const read = execFileSync("identify", ["-units", "PixelsPerInch", "-format", "%w %h %x", join(folder, "a.png")]).toString();
      expect(read).toMatch(/^2 2 300(\.\d+)?/);
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
