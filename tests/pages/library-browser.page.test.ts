// The web build's library over the origin-private file system of a real Chromium.
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch } from "./browser";

let browser: Browser;
let page: Page;
const module = (name: string) => "/@fs" + new URL(`../../web/library/${name}.ts`, import.meta.url).pathname;

beforeAll(async () => {
  browser = await launch();
  page = await browser.newPage();
  await page.goto(`${inject("sources")}/index.html`);
  // Strings, so the test runner leaves the page's imports alone.
  await page.evaluate(`Promise.all([import(${JSON.stringify(module("browser-library"))}), import(${JSON.stringify(module("library"))})])
    .then(([b, l]) => { window.lib = new b.BrowserLibrary(); window.uniquePath = l.uniquePath; })`);
});
afterAll(async () => browser?.close());

describe("the browser library", () => {
  it("writes, lists, moves and reads like the disk library", async () => {
    const result = await page.evaluate(`(async () => {
      const lib = window.lib;
      const text = (blob) => blob.text();
      await lib.writeText("Recordings/Video/Talks/a.webm", "video bytes");
      await lib.writeText("Recordings/Video/Talks/a.webm.captions.vtt", "WEBVTT");
      await lib.writeText("Recordings/Video/Talks/.hidden", "h");
      await lib.mkdir("Recordings/Video/Talks/Empty");
      const listed = (await lib.list("Recordings/Video/Talks")).map((e) => [e.name, e.kind, e.sizeBytes ?? null, typeof e.modifiedMs, "createdMs" in e]).sort();
      await lib.mkdir("Recordings/Audio");
      await lib.rename("Recordings/Video/Talks", "Recordings/Audio/Talks");
      const moved = [await lib.exists("Recordings/Video/Talks"), await lib.readText("Recordings/Audio/Talks/a.webm"), await lib.readText("Recordings/Audio/Talks/.hidden")];
      const missing = await lib.rename("Nope/x.webm", "y.webm").then(() => "renamed", (e) => e.message);
      const big = new Uint8Array(9 << 20).map((_, i) => i & 255);
      await lib.writeBlob("Recordings/Video/big.bin", new Blob([big]));
      const reader = await lib.openReader("Recordings/Video/big.bin");
      const tail = await reader.read((9 << 20) - 3, 10 << 20);
      const writer = await lib.openWriter("Recordings/Video/rec.webm");
      await writer.write(new Blob(["one "]));
      await writer.write(new Blob(["two"]));
      await writer.close();
      const url = await lib.mediaUrl("Recordings/Video/rec.webm");
      const fetched = await (await fetch(url.url)).text();
      url.revoke();
      await lib.remove("Recordings/Audio");
      return {
        listed, moved, missing,
        tail: Array.from(tail), size: reader.size,
        rec: await lib.readText("Recordings/Video/rec.webm"), fetched, blob: await text(await lib.readBlob("Recordings/Video/rec.webm")),
        nowhere: await lib.list("Nowhere"), gone: await lib.exists("Recordings/Audio"),
        unique: await window.uniquePath("Recordings/Video/rec.webm", { lib }),
        free: typeof (await lib.freeSpace()),
      };
    })()`);
    expect(result).toEqual({
      listed: [
        ["Empty", "dir", null, "undefined", false],
        ["a.webm", "file", 11, "number", false],
      ],
      moved: [false, "video bytes", "h"],
      missing: "Not found: Nope/x.webm",
      tail: [253, 254, 255],
      size: 9 << 20,
      rec: "one two",
      fetched: "one two",
      blob: "one two",
      nowhere: [],
      gone: false,
      unique: "Recordings/Video/rec (2).webm",
      free: "number",
    });
  });
});
