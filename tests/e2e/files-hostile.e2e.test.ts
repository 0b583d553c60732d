// The files plugin against names and races a careless implementation gets wrong: a "%41" in a
// name, and a library folder swapped for a link to outside while the page reads and writes.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { App, until } from "./driver";

let app: App;
let library: string;
beforeAll(async () => {
  app = await App.start();
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  library = join(app.home, "data/com.nordquill.velmora/library");
  mkdirSync(library, { recursive: true });
});
afterAll(async () => app?.stop());

describe("the files plugin under hostile names and races", () => {
  it("acts on a%41.txt itself, never on aA.txt beside it", async () => {
    const folder = join(library, "Percent");
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "a%41.txt"), "percent");
    writeFileSync(join(folder, "aA.txt"), "letter");
    expect(await app.invoke("plugin:fs|read_text_file", { path: join(folder, "a%41.txt") })).toBe("percent");
    await app.invoke("plugin:fs|rename", { oldPath: join(folder, "a%41.txt"), newPath: join(folder, "Report%20final.txt") });
    expect(readdirSync(folder).sort()).toEqual(["Report%20final.txt", "aA.txt"]);
    await app.invoke("plugin:fs|remove", { path: join(folder, "Report%20final.txt") });
    expect(readdirSync(folder)).toEqual(["aA.txt"]);
    expect(readFileSync(join(folder, "aA.txt"), "utf8")).toBe("letter");
  });

  it("a folder swapped for a link to outside never leaks a read nor takes a write", async () => {
    const outside = join(app.home, "outside");
    mkdirSync(outside, { recursive: true });
    writeFileSync(join(outside, "take.txt"), "OUTSIDE");
    const takes = join(library, "Race");
    mkdirSync(takes, { recursive: true });
    writeFileSync(join(takes, "take.txt"), "inside");
    const link = join(library, "race-link");
    // Exchanges the folder and a link to outside, atomically, again and again.
    const swapper = spawn("/usr/bin/python3", ["-c", `
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
a, b = sys.argv[1].encode(), sys.argv[2].encode()
os.symlink(sys.argv[3], sys.argv[2])
end = time.time() + float(sys.argv[4])
while time.time() < end:
    libc.renameat2(-100, a, -100, b, 2)
if os.path.islink(sys.argv[1]):
    libc.renameat2(-100, a, -100, b, 2)
`, takes, link, outside, "8"], { stdio: "ignore" });
    const ended = new Promise((r) => swapper.on("close", r));
    const result = await app.run<{ reads: number; leaked: number; writes: number }>(
      `
      const [folder] = args;
      const end = performance.now() + 7500;
      let reads = 0, leaked = 0, writes = 0;
      while (performance.now() < end) {
        try {
          const text = await ipc.invoke("plugin:fs|read_text_file", { path: folder + "/take.txt" });
          reads++;
          if (text !== "inside") leaked++;
        } catch {}
        try {
          await ipc.invoke("plugin:fs|write_text_file", { path: folder + "/written-" + writes + ".txt", data: "x" });
          writes++;
        } catch {}
      }
      return { reads, leaked, writes };`,
      takes,
    );
    await ended;
    expect(result.reads).toBeGreaterThan(0);
    expect(result.leaked).toBe(0);
    expect(readdirSync(outside)).toEqual(["take.txt"]);
    expect(readFileSync(join(outside, "take.txt"), "utf8")).toBe("OUTSIDE");
    expect(existsSync(join(takes, "take.txt"))).toBe(true);
  }, 180000);
});
