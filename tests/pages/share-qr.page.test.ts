// A link's QR code drawn by a real browser: the PNG for print and the SVG both
// read back to the address, and the PNG says 300 dpi in a chunk with a valid checksum.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { crc32 } from "node:zlib";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch } from "./browser";

let browser: Browser;
let page: Page;
let folder: string;
const qr = "/@fs" + new URL("../../web/cloud/share/qr.ts", import.meta.url).pathname;
const address = "https://cloud.example/s/Zx9_kq2LmN0pQr8sTu4vWx";

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "share-qr-"));
  browser = await launch();
  page = await browser.newPage();
  await page.goto(`${inject("sources")}/index.html`);
  // A string, so the test runner leaves the page's import alone.
  await page.evaluate(`import(${JSON.stringify(qr)}).then((module) => { window.qr = module; })`);
});
afterAll(async () => {
  await browser?.close();
  rmSync(folder, { recursive: true, force: true });
});

const decode = (file: string) => execFileSync("zbarimg", ["--raw", "-q", file]).toString().trim();

describe("the QR code of a link", () => {
  it("prints as a PNG that reads back to the address, at 300 dpi with a valid checksum", async () => {
    const base64 = await page.evaluate(`window.qr.qrPng(${JSON.stringify(address)}).then(async (blob) => {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = "";
      for (const byte of bytes) text += String.fromCharCode(byte);
      return btoa(text);
    })`);
    const png = Buffer.from(base64 as string, "base64");
    const file = join(folder, "code.png");
    writeFileSync(file, png);
    expect(decode(file)).toBe(address);

    const types: string[] = [];
    let phys: { data: Buffer; crcOk: boolean } | undefined;
    for (let at = 8; at < png.length; ) {
      const length = png.readUInt32BE(at);
      const type = png.toString("latin1", at + 4, at + 8);
      const crcOk = png.readUInt32BE(at + 8 + length) === crc32(png.subarray(at + 4, at + 8 + length)) >>> 0;
      types.push(type);
      if (type === "pHYs") phys = { data: png.subarray(at + 8, at + 8 + length), crcOk };
      at += 12 + length;
    }
    expect(types.slice(0, 2)).toEqual(["IHDR", "pHYs"]);
    expect(types.filter((type) => type === "pHYs")).toHaveLength(1);
    expect(phys!.crcOk).toBe(true);
    expect([phys!.data.readUInt32BE(0), phys!.data.readUInt32BE(4), phys!.data[8]]).toEqual([11811, 11811, 1]);
    // About 1200 pixels across, a whole number of pixels per module.
    const width = png.readUInt32BE(16);
    expect(width).toBeGreaterThanOrEqual(1200);
    expect(width).toBeLessThan(1200 + 60);
  });

  it("draws an SVG that reads back to the address", async () => {
    const base64 = await page.evaluate(`new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => {
        const canvas = document.createElement("canvas");
        canvas.width = image.width;
        canvas.height = image.height;
        canvas.getContext("2d").drawImage(image, 0, 0);
        resolve(canvas.toDataURL("image/png").split(",")[1]);
      };
      image.onerror = reject;
      image.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(window.qr.qrSvg(${JSON.stringify(address)}));
    })`);
    const file = join(folder, "svg.png");
    writeFileSync(file, Buffer.from(base64 as string, "base64"));
    expect(decode(file)).toBe(address);
  });
});
