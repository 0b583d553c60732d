// The shell and opener plugins from the main page of the real program.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { App, until } from "./driver";

let app: App;
let openerLog: string;
beforeAll(async () => {
  const home = mkdtempSync(join(tmpdir(), "velmora-e2e-"));
  openerLog = join(home, "opened.log");
  app = await App.start({ home, env: { VELMORA_OPENER_LOG: openerLog } });
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
});
afterAll(async () => app?.stop());

describe("the sidecar", () => {
  it("runs velmora-ffmpeg -version and streams its lines, Terminated last", async () => {
    const run = await app.run<{ lines: string[]; last: { event: string; payload: { code: number } } }>(`
      const events = [];
      let finish;
      const done = new Promise((r) => (finish = r));
      const id = ipc.transformCallback((m) => { events.push(m); if (m.event === "Terminated") finish(); });
      await ipc.invoke("plugin:shell|spawn", { program: "bin/velmora-ffmpeg", args: ["-hide_banner", "-version"], onEvent: { $channel: id } });
      await done;
      return { lines: events.filter((e) => e.event === "Stdout").map((e) => e.payload), last: events[events.length - 1] };`);
    expect(run.lines[0]).toMatch(/^ffmpeg version /);
    expect(run.last).toEqual({ event: "Terminated", payload: { code: 0, signal: null } });
  });

  it("starts no other program and kills only its own children", async () => {
    await expect(app.invoke("plugin:shell|spawn", { program: "/bin/sh", args: ["-c", "id"], onEvent: { $channel: 1 } })).rejects.toThrow(
      "program not allowed on the configured shell scope: /bin/sh",
    );
    await expect(app.invoke("plugin:shell|kill", { pid: 1 })).rejects.toThrow();
  });
});

describe("the opener", () => {
  it("opens web, mail and privacy-pane links and refuses the rest", async () => {
    for (const url of ["https://example.com/help", "mailto:hello@example.com", "x-apple.systempreferences:com.apple.preference.security"])
      await app.invoke("plugin:opener|open_url", { url });
    for (const url of ["file:///etc/passwd", "javascript:alert(1)", "otherapp://do"])
      await expect(app.invoke("plugin:opener|open_url", { url })).rejects.toThrow(`Not allowed to open url ${url}`);
    // A link that would open in a new target goes to the opener instead of a new window.
    await app.exec(`const a = document.createElement("a");
      a.href = "https://example.com/new-target"; a.target = "_blank"; a.textContent = "link";
      document.body.append(a); a.click(); a.remove(); return 1;`);
    await until("the log", async () => existsSync(openerLog) && readFileSync(openerLog, "utf8").includes("new-target"));
    expect(await app.url()).toBe("app://localhost/index.html");
    const opened = readFileSync(openerLog, "utf8").trim().split("\n");
    expect(opened.join("\n")).toContain("https://example.com/help");
    expect(opened.join("\n")).not.toContain("file:///etc/passwd");
  });
});
