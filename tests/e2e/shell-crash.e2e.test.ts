// Native crash reports in the real program: a forced failure leaves one report, the main page takes
// it, and a folder already holding ten reports gets no more.
import { afterEach, describe, expect, it } from "vitest";
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { App, until } from "./driver";

let app: App | undefined;
afterEach(async () => {
  await app?.stop();
  app = undefined;
});

const reportsIn = (home: string) => join(home, "data", "com.nordquill.velmora", "crash-reports");
const listed = (folder: string) => readdirSync(folder).sort();

async function started(home?: string): Promise<App> {
  if (home) rmSync(join(home, "exit-status"), { force: true });
  app = await App.start({ home });
  const a = app;
  await until("main", () => a.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  await a.useWindow("main");
  return a;
}

// Asks the program to panic and waits for it to end (the driver may lose the page mid-call).
async function failed(a: App): Promise<number> {
  await a.exec("window.__VELMORA_IPC__.invoke('plugin:automation|panic'); return null;").catch(() => null);
  return until("the program to end", async () => a.exitStatus(), 10000);
}

describe("crash reports", () => {
  it("a native failure leaves one report, which the main page takes once", async () => {
    let a = await started();
    const home = a.home;
    expect(await failed(a)).toBe(101);
    await a.stop();

    const folder = reportsIn(home);
    const names = listed(folder);
    expect(names).toHaveLength(1);
    const name = names[0] ?? "";
    expect(name).toMatch(/^\d{13}-panic\.json$/);
    const text = readFileSync(join(folder, name), "utf8");
    const report = JSON.parse(text);
    expect(JSON.stringify(report)).toBe(text); // compact, members in the order written
    expect(Object.keys(report)).toEqual(["at", "frames", "kind", "message", "type", "version"]);
    expect(name).toBe(`${report.at}-panic.json`);
    expect(Math.abs(report.at - Date.now())).toBeLessThan(60000);
    expect(report).toMatchObject({ kind: "panic", type: "panic", message: "a test asked the program to fail", version: "0.1.16" });
    expect(report.frames).toHaveLength(1);
    expect(Object.keys(report.frames[0])).toEqual(["col", "file", "fn", "line"]);
    expect(report.frames[0].file).toMatch(/core_plugins\.cpp$/);
    expect(report.frames[0].fn).toBe("");
    expect(report.frames[0].line).toBeGreaterThan(0);

    a = await started(home);
    expect(await a.invoke("crash_reports_take")).toEqual([text]);
    expect(listed(folder)).toEqual([]);
    expect(await a.invoke("crash_reports_take")).toEqual([]);
  });

  it("only reports count toward the ten, and with ten on disk a failure writes nothing", async () => {
    let a = await started();
    const home = a.home;
    await a.stop();
    const folder = reportsIn(home);
    mkdirSync(folder, { recursive: true });
    const old = Array.from({ length: 9 }, (_, i) => `170000000000${i}-panic.json`);
    for (const name of old) writeFileSync(join(folder, name), "{}");
    writeFileSync(join(folder, "notes.txt"), "not a report");

    a = await started(home);
    expect(await failed(a)).toBe(101);
    await a.stop();
    const tenth = listed(folder).filter((n) => !old.includes(n) && n !== "notes.txt");
    expect(tenth).toHaveLength(1);
    const before = listed(folder);
    expect(before).toHaveLength(11);

    a = await started(home);
    expect(await failed(a)).toBe(101);
    await a.stop();
    expect(listed(folder)).toEqual(before);
  });
});
