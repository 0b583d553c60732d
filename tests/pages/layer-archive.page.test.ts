// Layer archives over the web build's library (the origin-private file system of a real Chromium).
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch } from "./browser";

let browser: Browser;
let page: Page;
const warnings: string[] = [];
const module = (name: string) => "/@fs" + new URL(`../../web/library/${name}.ts`, import.meta.url).pathname;

beforeAll(async () => {
  browser = await launch();
  page = await browser.newPage();
  page.on("console", (message) => {
    if (message.type() === "warning") warnings.push(message.text());
  });
  await page.goto(`${inject("sources")}/index.html`);
  await page.evaluate(`Promise.all([import(${JSON.stringify(module("browser-library"))}), import(${JSON.stringify(module("layers/layer-archive"))})])
    .then(([b, a]) => {
      window.lib = new b.BrowserLibrary();
      window.archive = a;
      // A canvas of the size filled with one colour, the rest see-through.
      window.paint = (w, h, colour, rect) => {
        const c = document.createElement("canvas"); c.width = w; c.height = h;
        const g = c.getContext("2d"); g.fillStyle = colour; g.fillRect(...(rect ?? [0, 0, w, h])); return c;
      };
      window.pictureBytes = async (canvas) => new Uint8Array(await (await new Promise((r) => canvas.toBlob(r, "image/png"))).arrayBuffer());
      // The local headers of a zip, in order: name and compression method.
      window.zipEntries = (bytes) => {
        const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength); const out = [];
        for (let at = 0; view.getUint32(at, true) === 0x04034b50;) {
          const method = view.getUint16(at + 8, true), size = view.getUint32(at + 18, true);
          const nameLength = view.getUint16(at + 26, true), extra = view.getUint16(at + 28, true);
          out.push([new TextDecoder().decode(bytes.subarray(at + 30, at + 30 + nameLength)), method]);
          at += 30 + nameLength + extra + size;
        }
        return out;
      };
      window.pixel = (image, x, y) => {
        const c = document.createElement("canvas"); c.width = image.width; c.height = image.height;
        const g = c.getContext("2d"); g.drawImage(image, 0, 0); return Array.from(g.getImageData(x, y, 1, 1).data);
      };
    })`);
});
afterAll(async () => browser?.close());

describe("layer archives", () => {
  it("keep three layers with their names, visibility, opacity, blend and the active one, stored and in order", async () => {
    const result = await page.evaluate(`(async () => {
      const { lib, archive, paint } = window;
      const flat = paint(8, 6, "#808080");
      const bytes = await window.pictureBytes(flat);
      await lib.writeBlob("Recordings/Images/a.png", new Blob([bytes]));
      const layers = [
        { name: "Image", visible: true, opacity: 1, blend: "source-over", canvas: paint(8, 6, "#ff0000") },
        { name: "Shade", visible: false, opacity: 0.25, blend: "multiply", canvas: paint(8, 6, "#00ff00", [2, 2, 2, 2]) },
        { name: "Glow", visible: true, opacity: 0.5, blend: "color-dodge", canvas: paint(8, 6, "#0000ff", [0, 0, 1, 1]) },
      ];
      await archive.writeLayerArchive("Recordings/Images/a.png", bytes, layers, 1, { lib });
      const zip = new Uint8Array(await (await lib.readBlob("Recordings/Images/a.png.layers.zip")).arrayBuffer());
      const read = await archive.readLayerArchive("Recordings/Images/a.png", lib);
      const listed = (await lib.list("Recordings/Images")).map((e) => e.name);
      return {
        entries: window.zipEntries(zip),
        indexText: new TextDecoder().decode(zip).match(/\\{\\n "version"[\\s\\S]*\\n\\}/)?.[0] ?? null,
        read: read && { active: read.active, width: read.width, height: read.height,
          layers: read.layers.map((l) => [l.name, l.visible, l.opacity, l.blend, l.image.width, l.image.height, window.pixel(l.image, 3, 3)]) },
        listed,
      };
    })()`);
    const r = result as { entries: unknown; indexText: string; read: unknown; listed: string[] };
    expect(r.entries).toEqual([
      ["layer-1.png", 0],
      ["layer-2.png", 0],
      ["layer-3.png", 0],
      ["layers.json", 0],
    ]);
    const index = JSON.parse(r.indexText) as Record<string, unknown>;
    expect(Object.keys(index)).toEqual(["version", "width", "height", "active", "picture", "layers"]);
    expect(index).toMatchObject({ version: 1, width: 8, height: 6, active: 1 });
    expect(index.picture).toMatch(/^[0-9a-f]{64}$/);
    expect(r.indexText).toBe(JSON.stringify(index, null, 1));
    expect(Object.keys((index.layers as object[])[0]!)).toEqual(["name", "visible", "opacity", "blend", "file"]);
    expect(r.read).toEqual({
      active: 1,
      width: 8,
      height: 6,
      layers: [
        ["Image", true, 1, "source-over", 8, 6, [255, 0, 0, 255]],
        ["Shade", false, 0.25, "multiply", 8, 6, [0, 255, 0, 255]],
        ["Glow", true, 0.5, "color-dodge", 8, 6, [0, 0, 0, 0]],
      ],
    });
    // The archive is a side file: the listing shows the picture alone.
    expect(r.listed).toEqual(["a.png"]);
  });

  it("are ignored when the picture's bytes changed elsewhere, and removed on request", async () => {
    const result = await page.evaluate(`(async () => {
      const { lib, archive, paint } = window;
      const bytes = await window.pictureBytes(paint(4, 4, "#123456"));
      await lib.writeBlob("b.png", new Blob([bytes]));
      await archive.writeLayerArchive("b.png", bytes, [{ name: "Image", visible: true, opacity: 1, blend: "source-over", canvas: paint(4, 4, "#fff") }], 0, { lib });
      const before = (await archive.readLayerArchive("b.png", lib))?.layers.length ?? null;
      await lib.writeBlob("b.png", new Blob([await window.pictureBytes(paint(4, 4, "#123457"))]));
      const after = await archive.readLayerArchive("b.png", lib);
      await archive.removeLayerArchive("b.png", lib);
      await archive.removeLayerArchive("b.png", lib);
      return { before, after, left: await lib.exists("b.png.layers.zip"), none: await archive.readLayerArchive("nothing.png", lib) };
    })()`);
    expect(result).toEqual({ before: 1, after: null, left: false, none: null });
  });

  it("that are broken give null and the warning", async () => {
    warnings.length = 0;
    const cases = await page.evaluate(`(async () => {
      const { lib, archive, paint } = window;
      const bytes = await window.pictureBytes(paint(4, 4, "#abcdef"));
      await lib.writeBlob("c.png", new Blob([bytes]));
      await archive.writeLayerArchive("c.png", bytes, [{ name: "Image", visible: true, opacity: 1, blend: "source-over", canvas: paint(4, 4, "#fff") }], 0, { lib });
      const good = new Uint8Array(await (await lib.readBlob("c.png.layers.zip")).arrayBuffer());
      const text = new TextDecoder("latin1").decode(good);
      const replace = (from, to) => { const out = good.slice(); const at = text.indexOf(from); out.set(new TextEncoder().encode(to), at); return out; };
      const out = {};
      const variants = {
        "not a zip": new TextEncoder().encode("PK not really a zip"),
        "bad JSON": replace('"version"', '"version:'),
        "missing entry": replace('"layer-1.png"', '"layer-9.png"'),
        "bad PNG": replace("IHDR", "IHDX"),
      };
      for (const [name, bytes] of Object.entries(variants)) {
        await lib.writeBlob("c.png.layers.zip", new Blob([bytes]));
        out[name] = await archive.readLayerArchive("c.png", lib);
      }
      return out;
    })()`);
    expect(cases).toEqual({ "not a zip": null, "bad JSON": null, "missing entry": null, "bad PNG": null });
    expect(warnings.filter((w) => w.startsWith("The picture's layers couldn't be read"))).toHaveLength(4);
  });

  it("follow the saved picture: a plain document drops its archive, and a crop crops every layer", async () => {
    const result = await page.evaluate(`(async () => {
      const [save, docs, edits, lib] = await Promise.all([
        import(${JSON.stringify(module("image-editor/save"))}),
        import(${JSON.stringify(module("image-editor/document"))}),
        import(${JSON.stringify(module("image-editor/edits"))}),
        import(${JSON.stringify(module("library"))}),
      ]);
      const { archive, paint } = window;
      const store = lib.library();
      // A 10 × 8 picture: the bottom layer red, the top one a blue pixel at (6, 5).
      const bytes = await window.pictureBytes(paint(10, 8, "#ff0000"));
      await store.writeBlob("Recordings/Images/d.png", new Blob([bytes]));
      const picture = paint(10, 8, "#ff0000");
      const doc = new docs.DrawingDocument(10, 8);
      doc.newLayer("Image", picture);
      const top = doc.newLayer("Dot", paint(10, 8, "#0000ff", [6, 5, 1, 1]));
      doc.activeId = top.id;
      const cropped = { ...edits.freshEdits(10, 8), crop: { x: 4, y: 3, width: 5, height: 4 } };
      await save.savePicture({ path: "Recordings/Images/d.png", picture, edits: cropped, doc, format: "png", target: "over" }, docs.flatten);
      const read = await archive.readLayerArchive("Recordings/Images/d.png", store);
      const layered = read && { width: read.width, height: read.height, sizes: read.layers.map((l) => [l.image.width, l.image.height]),
        dot: window.pixel(read.layers[1].image, 2, 2), beside: window.pixel(read.layers[1].image, 1, 2) };
      // Reduced to one plain layer and saved again: the archive goes.
      doc.layers.splice(1, 1);
      doc.activeId = doc.layers[0].id;
      await save.savePicture({ path: "Recordings/Images/d.png", picture, edits: edits.freshEdits(10, 8), doc, format: "png", target: "over" }, docs.flatten);
      return { layered, plainLeft: await store.exists("Recordings/Images/d.png.layers.zip") };
    })()`);
    expect(result).toEqual({
      layered: { width: 5, height: 4, sizes: [[5, 4], [5, 4]], dot: [0, 0, 255, 255], beside: [0, 0, 0, 0] },
      plainLeft: false,
    });
  });
});
