// Library sync in the real program against the real velmora-cloud on loopback: a new user signs
// in through the dialog; a video another device put in the cloud shows in the library as being
// in the cloud until opened; a script synced from its menu reaches the cloud and reads "Synced";
// a download whose storage stalls fails with its reason and leaves nothing behind. The program
// reaches the service through a loopback proxy, which can make storage stall.
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { StorageProxy } from "../servers/storage-proxy";
import { App, deepFindScript, until } from "./driver";
import { SessionBus } from "./shell-keyring";
import { Screen } from "./support/on-screen";
import { signInThroughDialog } from "./support/sign-in";

const email = `syncer.${Date.now()}@example.com`;
const password = "correct horse battery";
const program = { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16", Origin: "app://localhost" };

let cloud: CloudService;
let proxy: StorageProxy;
/** Downloads of synced files get their answer's headers and then nothing. */
let stallDownloads = false;
let bus: SessionBus;
let app: App;
let otherDevice = "";

const libraryFolder = () => join(app.home, "data/com.nordquill.velmora/library");

// The sidebar's browser through the screens' shadow roots.
const prelude = `${deepFindScript}
  const browser = deepFind("velmora-library-browser");
  const $ = (sel) => browser?.shadowRoot.querySelector(sel) ?? null;
  const $$ = (sel) => [...(browser?.shadowRoot.querySelectorAll(sel) ?? [])];
  const shown = (el) => { if (!el) return false; const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0; };
  const text = (el) => (el?.textContent ?? "").replace(/\\s+/g, " ").trim();
  const settle = () => new Promise((r) => setTimeout(r, 50));
  const row = (path) => $('[data-path="' + path + '"]');
  const openTo = async (path) => {
    const parts = path.split("/");
    for (let i = 1; i < parts.length; i++) {
      const c = row(parts.slice(0, i).join("/"))?.querySelector(".chevron");
      if (c?.name === "chevron-right") { c.click(); await settle(); }
    }
  };`;
const inBrowser = <T>(body: string, ...args: unknown[]) => app.run<T>(`${prelude}\n${body}`, ...args);

/** The words a row shows beside its name, when the row is on screen. */
const rowWords = (path: string) =>
  inBrowser<string | null>(
    `await openTo(args[0]);
     const r = row(args[0]);
     if (!shown(r)) return null;
     const words = r.querySelector(".sync-words");
     const mark = r.querySelector(".sync-mark");
     return shown(words) ? text(words) : shown(mark) ? mark.label : "";`,
    path,
  );

/** What a plain client of another device does to put a file in the cloud. */
async function commitFromElsewhere(path: string, bytes: Buffer, contentType: string): Promise<void> {
  const auth = { ...program, Authorization: `Bearer ${otherDevice}` };
  const hash = createHash("sha256").update(bytes).digest("hex");
  const started = await (await fetch(`${cloud.origin}/v1/sync/files`, { method: "POST", headers: auth, body: JSON.stringify({ space: "", path, size: bytes.length, hash, contentType }) })).json();
  expect(started.upload.url).toBeTruthy();
  expect((await fetch(started.upload.url, { method: "PUT", body: new Uint8Array(bytes) })).status).toBe(200);
  const committed = await fetch(`${cloud.origin}/v1/sync/commit`, {
    method: "POST",
    headers: auth,
    body: JSON.stringify({ space: "", path, base: 0, objectId: started.upload.id, hash, modifiedAt: Date.now(), device: "Mac" }),
  });
  expect(committed.status).toBe(200);
}

async function cloudPaths(): Promise<string[]> {
  const answer = await (await fetch(`${cloud.origin}/v1/sync/changes?space=&after=0`, { headers: { ...program, Authorization: `Bearer ${otherDevice}` } })).json();
  return (answer.files as { path: string; deleted?: string }[]).filter((f) => !f.deleted).map((f) => f.path).sort();
}

beforeAll(async () => {
  cloud = await CloudService.start({ config: { limits: { storageBytes: 256 * 1024 * 1024 } } });
  // The account exists, its address is confirmed and the policy agreed; the program signs in
  // through its own dialog. The other device is a second session of the same account.
  const made = await fetch(`${cloud.origin}/api/auth/sign-up/email`, { method: "POST", headers: program, body: JSON.stringify({ name: "Sam", email, password }) });
  expect(made.status).toBe(200);
  otherDevice = made.headers.get("set-auth-token")!;
  await fetch(`${cloud.origin}/api/auth/email-otp/send-verification-otp`, { method: "POST", headers: program, body: JSON.stringify({ email, type: "email-verification" }) });
  const code = (await cloud.waitForMail(email)).code;
  expect((await fetch(`${cloud.origin}/api/auth/email-otp/verify-email`, { method: "POST", headers: program, body: JSON.stringify({ email, otp: code }) })).status).toBe(200);
  expect((await fetch(`${cloud.origin}/v1/me/policy`, { method: "POST", headers: { ...program, Authorization: `Bearer ${otherDevice}` } })).status).toBe(200);

  proxy = await StorageProxy.start(cloud.origin, { stallGet: (url) => stallDownloads && url.startsWith("/v1/storage/sync/") });
  bus = await SessionBus.start(true);
  app = await App.start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, VELMORA_TEST_CLOUD: proxy.origin } });
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
}, 240_000);

afterAll(async () => {
  await app?.stop();
  bus?.stop();
  await proxy?.close();
  await cloud?.stop();
});

describe("library sync in the program", () => {
  it("signs in, shows another device's video as in the cloud, and syncs a script from its menu", async () => {
    const script = join(libraryFolder(), "Scripts/Plan.md");
    mkdirSync(dirname(script), { recursive: true });
    writeFileSync(script, "# Plan\n");
    await app.invoke("plugin:event|emit", { event: "bridge:library-changed", payload: { from: "test", payload: null } });
    await until("the library sidebar", () => inBrowser<boolean>(`return !!browser;`), 30_000);

    await signInThroughDialog(app, email, password);

    // A 3 MiB video from the other device: too large to download by itself.
    await commitFromElsewhere("Recordings/Video/Far away.mp4", randomBytes(3 * 1024 * 1024), "video/mp4");
    const words = await until("the cloud video's words", async () => (await rowWords("Recordings/Video/Far away.mp4")) || undefined, 90_000);
    expect(words).toBe("In the cloud. Downloads when you open it.");
    const screen = await Screen.of(app, "library-sync");
    // The words are on screen, beside the video's name, not only in the page.
    const seen = await screen.shown("the cloud video's words", "velmora-library-browser >>> .sync-words", "In the cloud. Downloads when you open it.");
    expect(seen.width).toBeGreaterThan(50);
    screen.picture("cloud-video");

    // The script was there before sign-in, so it stays local until the user asks.
    expect(await rowWords("Scripts/Plan.md")).toBe("");
    await inBrowser(
      `row(args[0]).querySelector('sl-icon-button[name="three-dots"]').click();
       await settle();
       const item = $$(".popup-menu sl-menu-item").find((m) => shown(m) && text(m) === "Sync now…");
       if (!item) throw new Error("no Sync now… entry: " + $$(".popup-menu sl-menu-item").map(text).join(", "));
       item.click();`,
      "Scripts/Plan.md",
    );
    await until("the script in the cloud", async () => (await cloudPaths()).includes("Scripts/Plan.md") || undefined, 60_000);
    expect(await until("the script's mark", async () => ((await rowWords("Scripts/Plan.md")) === "Synced" ? "Synced" : undefined), 30_000)).toBe("Synced");
    screen.picture("synced-script");
  }, 300_000);

  it("a download whose storage sends its headers and then stalls fails with \"the download stalled\" and leaves no .download file", async () => {
    if ((await app.invoke<string | null>("session_token_get")) === null) await signInThroughDialog(app, email, password);
    stallDownloads = true;
    // A picture: the program fetches it on its own as soon as it hears of it.
    const photo = "Recordings/Images/Far photo.png";
    const pixel = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    await commitFromElsewhere(photo, Buffer.from(pixel, "base64"), "image/png");
    const temp = join(libraryFolder(), "Recordings/Images/.Far photo.png.download");
    await until("the program's download to reach storage", async () => proxy.stalls.length > 0 || undefined, 90_000);
    // The program made its ".download" file before it asked storage for the bytes.
    expect(existsSync(temp)).toBe(true);

    // After 30 s without a byte the program gives up, and says why beside the file.
    const words = await until(
      "the stall's words",
      async () => {
        const now = await rowWords(photo);
        return now?.includes("stalled") ? now : undefined;
      },
      120_000,
      500,
    );
    expect(words).toBe("Couldn't download this file: the download stalled.");
    // Every stalled download ended (another pass may have tried again) and took its file with it.
    await until("the stalled downloads to leave nothing", async () => (proxy.stalls.every((s) => !s.open) && !existsSync(temp)) || undefined, 120_000, 100);
    expect(readdirSync(join(libraryFolder(), "Recordings/Images")).filter((name) => name.endsWith(".download"))).toEqual([]);
    expect(await rowWords(photo)).toBe("Couldn't download this file: the download stalled.");
  }, 300_000);
});
