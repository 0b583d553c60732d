// Another device joins a session started in the program's prompter: the real program on a real
// velmora-cloud, and a Chromium guest on the web pages that service serves. The guest steers the
// prompter as a remote, shows a long script as a second prompter, and learns when the session ends.
import { chromium, type Browser, type Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { App, until } from "./driver";
import { pageBundle } from "./page-bundle";
import { click, deep, homeWithScripts, withSettings } from "./prompter-page";
import { SessionBus } from "./shell-keyring";

// About 30,000 characters in paragraphs: more than one relay message holds.
const paragraph = "The garden wakes slowly in spring and every bed needs a little care before planting. ";
const script = Array.from({ length: 50 }, () => paragraph.repeat(7).trim()).join("\n\n");

let cloud: CloudService;
let bus: SessionBus;
let app: App;
let browser: Browser;
let guest: Page;

/** The device dialog as the host sees it. */
const dialogState = `${deep}
  const d = deep("velmora-device-dialog")[0]?.shadowRoot;
  const box = d?.querySelector("sl-dialog");
  const qr = d?.querySelector("velmora-link-qr")?.shadowRoot?.querySelector(".code svg")?.getBoundingClientRect();
  return {
    open: !!box?.open,
    link: d?.querySelector(".join-link")?.textContent.trim() ?? "",
    connection: d?.querySelector(".connection")?.textContent.trim() ?? "",
    devices: d?.querySelector(".devices")?.textContent.replace(/\\s+/g, " ").trim() ?? "",
    qr: qr ? Math.round(qr.width) : 0,
  };`;

interface DialogState {
  open: boolean;
  link: string;
  connection: string;
  devices: string;
  qr: number;
}

const panelState = () =>
  app.run<{ playing: boolean; wpm: number; textScale: number; button: string }>(`${deep}
    const p = panel();
    const s = JSON.parse(localStorage.getItem("prompter.settings") || "{}");
    const b = p.shadowRoot.querySelector("sl-button.devices");
    return { playing: p.playing, wpm: s.wpm ?? 0, textScale: s.textScale ?? 1, button: b ? b.textContent.replace(/\\s+/g, " ").trim() : "" };`);

beforeAll(async () => {
  cloud = await CloudService.start({ mail: false });
  bus = await SessionBus.start(true);
  app = await App.start({
    home: homeWithScripts({ "Garden talk.txt": script }),
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, VELMORA_TEST_CLOUD: cloud.origin },
  });
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
  // The account this computer signs in with (signing in has its own roads).
  const client = await pageBundle("cloud-client-entry.ts", "cloudClient", { VITE_VELMORA_CLOUD: cloud.origin });
  await app.run(`if (!window.cloudClient) { ${client} }
    await window.cloudClient.accountStore.signUp({ name: "Host", email: "host.devices@example.com", password: "correct horse" });`);
  await withSettings(app, { prompterWindow: true }, { mode: "timed", wpm: 140 });
  await app.useWindow("prompter", 30_000);
  await until("the script in the prompter", () => app.run<boolean>(`${deep} return panel()?.wordCount > 0;`), 30_000, 100);
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
  guest = await browser.newPage({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
}, 300_000);

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  bus?.stop();
  await cloud?.stop();
});

describe("using another device with the prompter", () => {
  let link = "";

  it("starts a session from the prompter and shows its join link and QR code", async () => {
    expect((await panelState()).button).toBe("Use another device");
    await click(app, "Use another device");
    await click(app, "Start a session");
    const shown = await until("the session's link", async () => {
      const s = await app.run<DialogState>(dialogState);
      // The dialog grows into place: its code is measured once it stands at its own size.
      return (s.link && s.connection === "Connected" && s.qr >= 120 && s) || undefined;
    }, 30_000);
    expect(shown.open).toBe(true);
    expect(shown.link).toMatch(new RegExp(`^${cloud.origin}/j/[A-Za-z0-9_-]{22}$`));
    expect(shown.qr).toBeGreaterThanOrEqual(120);
    expect(shown.devices).toBe("No device has joined yet.");
    link = shown.link;
  });

  it("lets a phone join as a remote that starts, speeds and stops the prompter; the camera card says why it's off", async () => {
    await guest.goto(link);
    await guest.getByText("What should this device be?").waitFor();
    expect(await guest.title()).toBe("Join a Velmora session");
    const camera = guest.locator("velmora-join-page button.card[data-role=camera]");
    await until("the host's state", async () => (await camera.textContent())?.includes("The other device can't receive camera video.") || undefined);
    expect(await camera.isDisabled()).toBe(true);

    await guest.locator("velmora-join-page button.card[data-role=remote]").click();
    await guest.getByText("Stopped", { exact: true }).waitFor();
    await until("the remote in the host's list", async () => (await app.run<DialogState>(dialogState)).devices === "Remote: phone" || undefined);
    expect((await panelState()).button).toBe("Use another device (1 joined)");

    await guest.locator("sl-button", { hasText: "Start" }).first().click();
    await until("the prompter to play", async () => (await panelState()).playing || undefined);
    await guest.getByText("Scrolling at 140 words a minute").waitFor();
    await guest.locator("sl-button", { hasText: "Faster" }).click();
    await until("a faster prompter", async () => (await panelState()).wpm > 140 || undefined);
    await guest.locator("sl-button", { hasText: "Stop" }).first().click();
    await until("the prompter to stop", async () => !(await panelState()).playing || undefined);
  });

  it("shows the whole script as a second prompter, whose text size stays on that device", async () => {
    await guest.locator("sl-button.change-role").click();
    await guest.locator("velmora-join-page button.card[data-role=prompter]").click();
    const words = guest.locator("velmora-script-view");
    await until("the script on the guest", async () =>
      (await words.evaluate((el) => el.shadowRoot?.textContent?.includes("The garden wakes slowly") ?? false)) || undefined,
    30_000);
    const shownWords = await words.evaluate((el) => el.shadowRoot!.textContent!.split(/\s+/).filter((w) => w === "garden").length);
    expect(shownWords).toBe(350);
    const before = (await panelState()).textScale;
    await guest.locator("sl-button", { hasText: "Bigger text" }).click();
    await guest.getByText("Changes here only apply to this screen.").waitFor();
    await new Promise((r) => setTimeout(r, 500));
    expect((await panelState()).textScale).toBe(before);
    const box = await words.boundingBox();
    expect(box!.height).toBeGreaterThan(300);
  });

  it("ends the session for the guest", async () => {
    await app.run(`${deep} deep("velmora-device-dialog")[0].shadowRoot.querySelector("sl-button.end").click();`);
    await guest.getByText("The session has ended").waitFor({ timeout: 30_000 });
    expect(await guest.getByText("To join another session, open its link or scan its QR code.").isVisible()).toBe(true);
    expect((await panelState()).button).toBe("Use another device");
  });
});
