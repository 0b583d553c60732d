// Crash reports from the program's own pages to a velmora-cloud on 127.0.0.1 (named to the pages by
// VELMORA_TEST_CLOUD): a failure in the prompter window reaches the main window's notice cleaned,
// "Send report" stores that batch, a stopped service keeps the reports, a native panic arrives on
// the next run, and with "always" the main page sends by itself.
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { App, deepFindScript, sleep, until } from "./driver";
import { deep, withSettings } from "./prompter-page";

interface Report {
  kind: string;
  type: string;
  message: string;
  frames: { fn?: string; file: string; line: number | null; col: number | null }[];
  version: string;
  platform: string;
  at: number;
  count: number;
}

interface Stored {
  received: number;
  report: Report;
}

/** What the service keeps, read from its database the way an operator would. */
function stored(cloud: CloudService): Stored[] {
  try {
    const out = execFileSync(
      "sqlite3",
      ["-json", "-cmd", ".timeout 10000", join(cloud.dataDir, "cloud.sqlite3"), "SELECT received_at, report FROM crash_reports ORDER BY rowid"],
      { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] },
    ).trim();
    const rows = (out ? JSON.parse(out) : []) as { received_at: number; report: string }[];
    return rows.map((row) => ({ received: row.received_at, report: JSON.parse(row.report) as Report }));
  } catch {
    return []; // no report has reached it yet, so it has no table
  }
}

/** The crash-report notice of the main page as shown: its reports, failure paragraph and buttons. */
const notice = `${deepFindScript}
  const host = deepFind("velmora-crash-notice")?.shadowRoot;
  const alert = host?.querySelector("sl-alert.crash-notice[data-notice]");
  const button = (text) => [...(host?.querySelectorAll("sl-button") ?? [])].find((b) => b.textContent.trim() === text);`;

interface Shown {
  reports: Report[];
  failed: string | null;
}

const shown = (app: App) =>
  app.run<Shown | null>(`${notice}
    if (!alert || !alert.open) return null;
    return { reports: JSON.parse(host.querySelector('pre[role="region"]').textContent),
             failed: host.querySelector('p.failed[role="status"]')?.textContent.trim() ?? null };`);

async function noticeWith(app: App, what: string, test: (now: Shown) => boolean): Promise<Shown> {
  await app.useWindow("main");
  return until(what, async () => {
    const now = await shown(app);
    return now !== null && test(now) && now;
  }, 60_000);
}

const pendingInStorage = (app: App) => app.run<Report[] | null>(`return JSON.parse(localStorage.getItem("crash.reports"));`);

/**
 * Makes the prompter window's page fail with `message` inside its own code: the panel's render
 * runs on a record whose every member throws, from a timer, so nothing catches it.
 */
async function failInPrompter(app: App, message: string, afterMs?: { ms: number; message: string }): Promise<void> {
  await app.useWindow("prompter", 60_000);
  await until("the prompter page", () => app.run<boolean>(`${deep} return !!panel();`), 60_000);
  await app.run(
    `const render = customElements.get("velmora-prompter-panel").prototype.render;
     const fail = (message) => render.call(new Proxy({}, { get() { throw new TypeError(message); } }));
     setTimeout(() => fail(args[0]), 0);
     if (args[1]) setTimeout(() => fail(args[1].message), args[1].ms);`,
    message,
    afterMs ?? null,
  );
}

async function clickInNotice(app: App, text: string): Promise<void> {
  await app.useWindow("main");
  await until(`"${text}" in the notice`, () => app.run<boolean>(`${notice} const b = button(args[0]); if (!b) return false; b.click(); return true;`, text), 60_000);
}

async function started(home: string | undefined, cloud: CloudService): Promise<App> {
  if (home) rmSync(join(home, "exit-status"), { force: true });
  const app = await App.start({ ...(home ? { home } : {}), env: { VELMORA_TEST_CLOUD: cloud.origin } });
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
  return app;
}

describe("crash reports sent to the service", () => {
  let cloud: CloudService;
  let app: App;
  let home: string;

  beforeAll(async () => {
    cloud = await CloudService.start({ mail: false });
    app = await started(undefined, cloud);
    home = app.home;
    // The prompter gets its own window.
    await withSettings(app, { prompterWindow: true });
  }, 180_000);
  afterAll(async () => {
    await app?.stop();
    await cloud?.stop();
  });

  it("shows a failure of the prompter window in the main window's notice, cleaned, and stores exactly that batch on Send report", async () => {
    const message =
      `Couldn't open ${home}/Videos/Take 1.mov for gina.l@example.com: ` +
      `https://velmora.example/s/abc?token=secret#t=3 rtmp://gina:hunter2@live.example.net:1935/app/sk-live-1234 "Quarterly plan" 'play'`;
    await failInPrompter(app, message);

    const { reports } = await noticeWith(app, "the notice with the prompter's report", (now) => now.reports.length === 1);
    const [report] = reports;
    expect(report).toMatchObject({
      kind: "error",
      type: "TypeError",
      message: `Couldn't open <path> 1.mov for <email>: https://velmora.example/s/abc rtmp://live.example.net "…" 'play'`,
      version: "0.1.16",
      platform: "linux",
      count: 1,
    });
    for (const secret of [home, "gina.l", "token", "secret", "hunter2", "sk-live-1234", "Quarterly"]) expect(report!.message).not.toContain(secret);
    // The frame is the page's own script, by its path on the program's pages.
    expect(report!.frames[0]).toMatchObject({ fn: "render", file: expect.stringMatching(/^\/assets\/[\w-]+\.js$/) });
    expect(await pendingInStorage(app)).toEqual(reports);

    await clickInNotice(app, "Send report");
    await until("the notice to go", async () => (await shown(app)) === null, 60_000);
    const thanks = await until("the thanks", () =>
      app.run<string | false>(`return [...document.querySelectorAll(".sl-toast-stack sl-alert[variant=success]")].map((a) => a.textContent.trim()).find(Boolean) ?? false;`),
    60_000);
    expect(thanks).toBe("Thanks. The report was sent.");
    const rows = await until("the batch on the service", async () => stored(cloud).length > 0 && stored(cloud), 60_000);
    expect(rows.map((row) => row.report)).toEqual(reports);
    expect(await pendingInStorage(app)).toBeNull();
  });

  it("keeps the reports and says so when the service can't be reached", async () => {
    const before = stored(cloud).length;
    await failInPrompter(app, "The meter lost its input");
    const { reports } = await noticeWith(app, "the notice with the new report", (now) => now.reports.some((r) => r.message === "The meter lost its input"));
    expect(reports).toHaveLength(1);
    expect(stored(cloud)).toHaveLength(before);

    await cloud.stop();
    await clickInNotice(app, "Send report");
    const after = await noticeWith(app, "the failure paragraph", (now) => now.failed !== null);
    expect(after).toEqual({ reports, failed: "The report couldn't be sent. Check that you're online, then try again." });
    expect(await pendingInStorage(app)).toEqual(reports);
  });

  it("brings a native panic to the next run, which sends it as \"panic\" with a relative source file beside the kept report", async () => {
    const left = (await pendingInStorage(app)) ?? [];
    expect(left).toHaveLength(1);
    await app.exec("window.__VELMORA_IPC__.invoke('plugin:automation|panic'); return null;").catch(() => null);
    expect(await until("the program to end", async () => app.exitStatus(), 60_000)).toBe(101);
    await app.stop();

    cloud = await CloudService.start({ mail: false });
    app = await started(home, cloud);
    const { reports } = await noticeWith(app, "the notice with the panic", (now) => now.reports.some((r) => r.kind === "panic"));
    expect(reports[0]).toEqual(left[0]);
    const panic = reports[1]!;
    expect(panic).toMatchObject({ kind: "panic", type: "panic", message: "a test asked the program to fail", version: "0.1.16", platform: "linux", count: 1 });
    expect(panic.frames[0]).toMatchObject({ file: "framework/core/src/core_plugins.cpp", fn: "" });
    expect(panic.frames[0]!.line).toBeGreaterThan(0);

    // This time the user also lets later reports go without asking.
    await app.run(`${notice} host.querySelector("sl-checkbox").click();`);
    await clickInNotice(app, "Send report");
    const rows = await until("the batch on the service", async () => stored(cloud).length > 0 && stored(cloud), 60_000);
    expect(rows.map((row) => row.report)).toEqual(reports);
    expect(await app.run(`return JSON.parse(localStorage.getItem("app.settings")).crashReports;`)).toBe("always");
  });

  it('with "always", sends two failures a second apart as one batch, about two seconds after the second', async () => {
    const before = stored(cloud).length;
    // Both from the page's own timers: the gap between them doesn't depend on how fast this
    // test can reach the window.
    await failInPrompter(app, "The first of two", { ms: 1000, message: "The second of two" });
    const rows = await until("both on the service", async () => {
      const now = stored(cloud).slice(before);
      return now.length >= 2 && now;
    }, 60_000);
    // Time for a late second send to show up, were there one.
    await sleep(3000);
    expect(stored(cloud).slice(before)).toEqual(rows);
    expect(rows.map((row) => row.report.message)).toEqual(["The first of two", "The second of two"]);
    const [first, second] = rows.map((row) => row.report);
    expect(second!.at - first!.at).toBeGreaterThanOrEqual(900);
    // One request holds both, and it left once the second failure's wait was over, not the first's.
    expect(rows[1]!.received).toBe(rows[0]!.received);
    expect(rows[0]!.received - second!.at).toBeGreaterThanOrEqual(1500);
    await app.useWindow("main");
    expect(await shown(app)).toBeNull();
    expect(await pendingInStorage(app)).toBeNull();
  });
});
