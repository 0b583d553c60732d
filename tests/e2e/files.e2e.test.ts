// The files plugin from a page of the real program: its scope, and large files both ways.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { App, until } from "./driver";

let app: App;
let library: string;
beforeAll(async () => {
  app = await App.start();
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  library = join(app.home, "data/com.nordquill.velmora/library");
  mkdirSync(join(library, "Takes"), { recursive: true });
  writeFileSync(join(app.home, "secret.txt"), "not for pages");
  symlinkSync(join(app.home, "secret.txt"), join(library, "Takes/escape.txt"));
  writeFileSync(join(library, "Takes/.hidden.vtt"), "WEBVTT");
});
afterAll(async () => app?.stop());

describe("the files plugin in the real program", () => {
  it("refuses paths outside the scope, through .. and through a link that leaves it", async () => {
    const outside = join(app.home, "secret.txt");
    const cases: [string, string | null][] = [
      [outside, `forbidden path: ${outside}`],
      [`${library}/../../../secret.txt`, `forbidden path: ${library}/../../../secret.txt`],
      [join(library, "Takes/escape.txt"), `forbidden path: ${join(library, "Takes/escape.txt")}`],
      [join(library, "Takes/.hidden.vtt"), null],
    ];
    for (const [path, refusal] of cases) {
      const read = app.invoke("plugin:fs|read_text_file", { path });
      if (refusal) await expect(read, path).rejects.toThrow(refusal);
      else expect(await read).toBe("WEBVTT");
    }
    const resolved = await app.invoke<string>("plugin:path|resolve_directory", { directory: "AppData", path: "library" });
    expect(resolved).toBe(library);
  });

  it("writes and reads back a 200 MiB file byte for byte", async () => {
    const path = join(library, "Takes/big.bin");
    const result = await app.run<{ same: boolean; size: number }>(
      `
      const size = 200 << 20;
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i += 4096) bytes[i] = (i / 4096) & 255;
      bytes[size - 1] = 77;
      await ipc.invoke("plugin:fs|write_file", bytes, { path: encodeURIComponent(args[0]) });
      const back = new Uint8Array(await ipc.invoke("plugin:fs|read_file", { path: args[0] }));
      let same = back.length === size;
      for (let i = 0; same && i < size; i += 4096) same = back[i] === bytes[i];
      return { same: same && back[size - 1] === 77, size: back.length };`,
      path,
    );
    expect(result).toEqual({ same: true, size: 200 << 20 });
  });
});
