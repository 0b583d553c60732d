// Going live through Velmora in the real program, signed in to a real velmora-cloud on loopback:
// the watch page's broadcast made ahead on the Create screen (once, after quick changes; deleted
// when the stream goes out from this computer or the new recording is left), and a relayed
// broadcast's watch-link panel while the service is away and after it is back; after the program
// starts again, the end bar finds the broadcast still going out and ends it; pieces left on disk
// by a program killed mid-stream are deleted unsent when the broadcast was ended meanwhile.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { StorageProxy } from "../servers/storage-proxy";
import { App, appProcesses, sleep, until } from "./driver";
import { SessionBus } from "./shell-keyring";
import { cloudAccounts } from "./support/cloud-accounts";
import { Screen } from "./support/on-screen";
import { signInThroughDialog } from "./support/sign-in";
import { SoundServer } from "./support/sound-server";

const password = "correct horse battery";
const email = `live.${Date.now()}@example.com`;
// A broadcast the program stopped feeding stays live long enough for the program to start again.
const cloudConfig = { broadcasts: { privateRelayHosts: true, idleSeconds: 600 } };
const dataDir = mkdtempSync(join(tmpdir(), "velmora-cloud-live-"));
let cloud: CloudService;
let app: App;
let bus: SessionBus;
let sound: SoundServer;
let screen: Screen;
let token = "";
let proxy: StorageProxy | undefined;
const accounts = cloudAccounts(() => cloud, password);

interface Row {
  id: string;
  state: string;
  createdAt: number;
  watch: string;
}

/** The account's broadcasts as the service keeps them, oldest first. */
function broadcasts(): Row[] {
  const out = execFileSync("sqlite3", ["-json", "-cmd", ".timeout 10000", join(dataDir, "cloud.sqlite3"), "SELECT id, state, created_at AS createdAt, coalesce(watch, '') AS watch FROM broadcasts ORDER BY created_at"]).toString().trim();
  return out ? (JSON.parse(out) as Row[]) : [];
}
const waiting = () => broadcasts().filter((b) => b.state === "waiting");
/** How many pieces of the broadcast reached the service. */
const piecesAt = (id: string) =>
  Number(execFileSync("sqlite3", ["-cmd", ".timeout 10000", join(dataDir, "cloud.sqlite3"), `SELECT count(*) FROM broadcast_pieces WHERE broadcast_id = '${id}'`]).toString());
/** The piece files the program keeps for a broadcast, in its cache. */
const piecesKept = (id: string) => {
  const folder = join(app.home, "cache", "com.nordquill.velmora", "stream-pieces", id);
  return existsSync(folder) ? readdirSync(folder).filter((name) => name.endsWith(".ts")) : null;
};

async function startProgram(home?: string, origin = cloud.origin): Promise<App> {
  const a = await App.start({ env: { ...sound.env, VELMORA_MOCK_CAPTURE: "1", DBUS_SESSION_BUS_ADDRESS: bus.address, VELMORA_TEST_CLOUD: origin }, ...(home ? { home } : {}) });
  await until("main", () => a.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await a.useWindow("main", 60_000);
  return a;
}

/** The watch-link panel's lines beside the recording, one a line. */
function panelText(where = "velmora-camera-recorder >>> velmora-live-status >>> velmora-watch-link-panel"): Promise<string> {
  return app.exec<string>(
    `const all = (node, sel, out = []) => { out.push(...node.querySelectorAll(sel)); for (const el of node.querySelectorAll("*")) if (el.shadowRoot) all(el.shadowRoot, sel, out); return out; };
     let found = [document];
     for (const step of arguments[0].split(">>>").map((s) => s.trim())) found = found.flatMap((n) => all(n.shadowRoot ?? n, step));
     const panel = found[0];
     return panel?.shadowRoot ? [...panel.shadowRoot.querySelectorAll("p")].map((p) => p.innerText.trim()).filter(Boolean).join("\\n") : "";`,
    where,
  );
}

beforeAll(async () => {
  cloud = await CloudService.start({ dataDir, config: cloudConfig });
  token = await accounts.account("Liv", email);
  bus = await SessionBus.start(true);
  sound = await SoundServer.start();
  app = await startProgram();
  await signInThroughDialog(app, email, password);
  screen = await Screen.of(app, "go-live-relayed");
}, 240_000);

afterEach((context) => {
  if (context.task.result?.state === "fail") screen?.picture(`failed-${context.task.name.split(" ").slice(0, 3).join("-")}`);
});

afterAll(async () => {
  await app?.stop();
  await proxy?.close();
  await cloud?.stop();
  sound?.stop();
  bus?.stop();
});

/** Opens the Go-live dialog from the Create screen's live button. */
async function openDialog(label: string, then: { selector: string; text?: string }): Promise<void> {
  await screen.clickFor(label, "velmora-create-live >>> sl-button.go-live", label, then, 6);
}

/** Turns the watch page on from the picker, and closes the dialog with Done. */
async function chooseWatchPage(): Promise<void> {
  await openDialog("Go live on…", { selector: "velmora-go-live-dialog >>> .picker sl-button.watch-page", text: "Velmora watch page" });
  // The service's routes are checked as the dialog opens; the button waits for them.
  await until("the watch page's choice enabled", async () => !(await app.exec<boolean>(
    `const all = (node, out = []) => { out.push(...node.querySelectorAll("velmora-go-live-dialog")); for (const el of node.querySelectorAll("*")) if (el.shadowRoot) all(el.shadowRoot, out); return out; };
     return all(document)[0].shadowRoot.querySelector(".picker sl-button.watch-page").disabled;`,
  )), 20_000, 100);
  await screen.clickFor("Velmora watch page", "velmora-go-live-dialog >>> .picker sl-button.watch-page", "Velmora watch page", { selector: "velmora-go-live-dialog >>> .list .watch-options" });
  await screen.click("Done", "velmora-go-live-dialog >>> sl-button.main", "Done");
  await screen.shown("the live button", "velmora-create-live >>> sl-button.go-live", "Live on Velmora", 15_000);
}

describe("going live through Velmora", { timeout: 300_000 }, () => {
  it("makes the watch page's broadcast once after quick changes, and deletes it when it isn't needed", async () => {
    await chooseWatchPage();
    await screen.shown("the watch page's link", "velmora-create-live >>> sl-button.copy-watch", "Copy the watch page's link", 30_000);
    screen.picture("1-ahead");
    expect(waiting()).toHaveLength(1);
    const first = waiting()[0]!;

    // Three quick changes of the chat, each well inside 600 ms of the one before: one broadcast,
    // made after the last, in place of the first.
    await openDialog("Live on Velmora", { selector: "velmora-go-live-dialog >>> .list .watch-options" });
    const radio = (value: string) => `velmora-go-live-dialog >>> .watch-options sl-radio-button[value="${value}"]`;
    const boxes = await Promise.all(["off", "anyone", "signed-in"].map((v) => screen.shown(`the chat choice ${v}`, radio(v))));
    const before = broadcasts().length;
    let last = 0;
    for (const box of boxes) {
      // Taken before the click: the page sees it only after this moment, so its 600 ms count
      // from no earlier.
      last = performance.now();
      screen.clickAt(box.x + box.width / 2, box.y + box.height / 2);
      await sleep(150);
    }
    const made = await until("the broadcast made again", async () => {
      const now = broadcasts().filter((b) => b.id !== first.id);
      return now.length > 0 ? { ...now[0]!, seen: performance.now() } : undefined;
    }, 30_000, 20);
    expect(made.seen - last).toBeGreaterThanOrEqual(600);
    await until("the first one gone", async () => waiting().length === 1 || undefined, 10_000, 100);
    // No other broadcast was made on the way, and the first one is gone.
    await sleep(1500);
    expect(broadcasts().length - before).toBe(1);
    expect(broadcasts().find((b) => b.id === first.id)?.state).toBe("cancelled");
    expect(JSON.parse(made.watch)).toMatchObject({ chatMode: "signed-in" });
    screen.picture("2-changed");

    // Going out from this computer needs no broadcast: it is deleted.
    await screen.click("the watch page's box", "velmora-go-live-dialog >>> .watch-options sl-checkbox.watch-page >>> .checkbox__control");
    await until("the watch options gone", async () => (await screen.seen("velmora-go-live-dialog >>> .watch-options")) === null || undefined, 10_000, 100);
    await screen.clickFor("From this computer", 'velmora-go-live-dialog >>> sl-radio-button[value="device"]', "From this computer", {
      selector: 'velmora-go-live-dialog >>> sl-radio-button[value="device"][checked]',
    });
    screen.picture("3a-route");
    await screen.click("Done", "velmora-go-live-dialog >>> sl-button.main", "Done");
    await screen.shown("the live button", "velmora-create-live >>> sl-button.go-live", "Go live on…", 15_000);
    await until("no broadcast waiting", async () => waiting().length === 0 || undefined, 15_000, 100);
    expect(await screen.seen("velmora-create-live >>> sl-button.copy-watch")).toBeNull();
    screen.picture("3-from-this-computer");

    // Made again, then the new recording is left for Publish: deleted again.
    await chooseWatchPage();
    await until("the broadcast made", async () => waiting().length === 1 || undefined, 30_000, 100);
    await screen.click("Publish", "velmora-main-root >>> nav button", "Publish");
    await until("no broadcast waiting", async () => waiting().length === 0 || undefined, 15_000, 100);
    screen.picture("4-left");
  });

  it("keeps the stream while the service is away and sends it once it is back; after a restart the end bar ends it", async () => {
    // Back on Create the watch page is still chosen, and its broadcast is made again.
    await screen.click("Create", "velmora-main-root >>> nav button", "Create");
    await screen.shown("the watch page's link", "velmora-create-live >>> sl-button.copy-watch", "Copy the watch page's link", 30_000);
    const ahead = await until("the broadcast made ahead", async () => waiting()[0]?.id, 30_000, 100);

    await screen.click("Go live and record", "velmora-camera-recorder >>> sl-button.record", "Go live and record");
    await until("sending", async () => {
      const text = await panelText();
      return /^Sending to Velmora/m.test(text) && text.includes("/w/") ? text : undefined;
    }, 90_000, 250);
    await screen.shown("Copy link", "velmora-camera-recorder >>> velmora-live-status >>> velmora-watch-link-panel >>> sl-button.copy-link", "Copy link");
    // The broadcast that goes out is the one made ahead, so the link shared before still works.
    await until("live at the service", async () => broadcasts().find((b) => b.id === ahead)?.state === "live" || undefined, 60_000, 250);
    await screen.shown("the live label", "velmora-camera-recorder >>> .live-label", "Live through Velmora and recording", 30_000);
    screen.picture("5-live");

    // The service goes away: the panel says the stream is kept, and for how long so far.
    const port = new URL(cloud.origin).port;
    await cloud.kill();
    const away = await until("the service missed", async () => {
      const text = await panelText();
      const seconds = /Can't reach Velmora\. The stream is kept here and sent once the connection is back \((\d+) s so far\)\./.exec(text)?.[1];
      return seconds !== undefined && Number(seconds) >= 4 ? text : undefined;
    }, 60_000, 250);
    expect(away).toContain("Can't reach Velmora.");
    screen.picture("6-away");

    // Back on the same address: what was kept goes up and the panel says it is sending again.
    cloud = await CloudService.start({ dataDir, config: cloudConfig, args: ["--port", port] });
    const seqBefore = Number(execFileSync("sqlite3", ["-cmd", ".timeout 10000", join(dataDir, "cloud.sqlite3"), `SELECT count(*) FROM broadcast_pieces WHERE broadcast_id = '${ahead}'`]).toString());
    await until("sending again", async () => {
      const text = await panelText();
      return /^Sending to Velmora/m.test(text) && !text.includes("Can't reach") ? text : undefined;
    }, 90_000, 250);
    await until("the kept pieces uploaded", async () => {
      const pieces = Number(execFileSync("sqlite3", ["-cmd", ".timeout 10000", join(dataDir, "cloud.sqlite3"), `SELECT count(*) FROM broadcast_pieces WHERE broadcast_id = '${ahead}'`]).toString());
      return pieces > seqBefore + 2 || undefined;
    }, 60_000, 500);
    screen.picture("7-back");

    // The program ends abruptly while it streams. At the next start the end bar finds the
    // broadcast still going out, and ends it.
    const home = app.home;
    for (const pid of appProcesses(app.exitFile)) process.kill(pid, "SIGKILL");
    await app.stop();
    app = await startProgram(home);
    screen = await Screen.of(app, "go-live-relayed-again");
    const bar = await screen.shown("the end bar", "velmora-relayed-broadcast-bars >>> .bar", "Streaming through Velmora", 90_000);
    expect(bar.width).toBeGreaterThan(600);
    await screen.shown("the watch page's address on the bar", "velmora-relayed-broadcast-bars >>> velmora-watch-link-panel >>> p.address", "/w/");
    // The watch page is still chosen after the restart.
    await screen.shown("the live button", "velmora-create-live >>> sl-button.go-live", "Live on Velmora", 30_000);
    screen.picture("8-end-bar");
    await screen.click("End stream now", "velmora-relayed-broadcast-bars >>> sl-button.end", "End stream now");
    await until("ended at the service", async () => broadcasts().find((b) => b.id === ahead)?.state === "ended" || undefined, 30_000, 250);
    await until("the end bar gone", async () => (await screen.seen("velmora-relayed-broadcast-bars >>> .bar")) === null || undefined, 30_000, 250);
    screen.picture("9-ended");
  });

  it("deletes unsent the pieces left by a program killed mid-stream, once the broadcast was ended meanwhile", async () => {
    await screen.shown("the watch page's link", "velmora-create-live >>> sl-button.copy-watch", "Copy the watch page's link", 30_000);
    const ahead = await until("the broadcast made ahead", async () => waiting()[0]?.id, 30_000, 100);
    await screen.click("Go live and record", "velmora-camera-recorder >>> sl-button.record", "Go live and record");
    await until("live at the service", async () => broadcasts().find((b) => b.id === ahead)?.state === "live" || undefined, 90_000, 250);

    // The service goes away, so the pieces wait on disk; then the program is killed.
    const port = new URL(cloud.origin).port;
    await cloud.kill();
    await until("pieces kept on disk", async () => ((piecesKept(ahead)?.length ?? 0) >= 2 ? true : undefined), 60_000, 250);
    const home = app.home;
    for (const pid of appProcesses(app.exitFile)) process.kill(pid, "SIGKILL");
    await app.stop();

    // Meanwhile the broadcast is ended at the service, from elsewhere. The service comes back
    // behind a proxy on its old address (the one the program's sign-in belongs to), which notes
    // every call the program makes.
    cloud = await CloudService.start({ dataDir, config: cloudConfig });
    proxy = await StorageProxy.start(cloud.origin, { port: Number(port) });
    expect((await accounts.call("DELETE", `/v1/broadcasts/${ahead}`, token)).status).toBe(200);
    const sent = piecesAt(ahead);
    expect(piecesKept(ahead)!.length).toBeGreaterThanOrEqual(2);

    app = await startProgram(home, proxy.origin);
    screen = await Screen.of(app, "go-live-relayed-leftovers");
    await until("the leftover pieces deleted", async () => (piecesKept(ahead) === null ? true : undefined), 90_000, 250);
    // The program looked the broadcast up, found it ended, and sent none of its pieces (nothing
    // but the look-up and its preflight).
    const calls = proxy.requests.filter((r) => r.includes(ahead));
    expect(calls).toContain(`GET /v1/broadcasts/${ahead}`);
    expect(calls.filter((r) => !/^(GET|OPTIONS) /.test(r))).toEqual([]);
    expect(piecesAt(ahead)).toBe(sent);
    expect(broadcasts().find((b) => b.id === ahead)?.state).toBe("ended");
    screen.picture("10-leftovers-deleted");
  });
});
