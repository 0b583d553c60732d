// A file's share panel in a browser, on the pages velmora-cloud serves, walked as a person from
// Publish's picker, with Chromium's own popup blocker on:
// - "Share…" hands the file, read ahead when the panel opened, to the page's share call while the
//   click still counts; a second press while the sheet is showing, and a file the browser won't
//   share, are said in the toasts' words.
// - "Post to…" opens the site's page first, then downloads the file and its captions and says
//   "Downloaded as…"; a tab the browser blocked gets an "Open {site}" button that opens it.
// The share sheet is the browser's own, which no test can press: the page's `navigator.share` is a
// stand-in that records what it is handed and answers as Chromium's does. The sites are pages this
// test serves on loopback.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, BrowserContext, Download, Page } from "playwright-core";
import { CloudService } from "../servers/cloud-service";
import { launch, outFolder } from "./browser";

let browser: Browser;
let context: BrowserContext;
let cloud: CloudService;
let sites: Server;
let site = "";
const asked: string[] = [];
const work = mkdtempSync(join(tmpdir(), "velmora-share-panel-"));
const fixture = (name: string) => join(work, name);

const files = {
  "Recordings/Video/Talk.mp4": "Talk.mp4",
  "Recordings/Video/Talk.mp4.captions.vtt": "Talk.vtt",
  "Recordings/Video/Clip.mov": "Clip.mov",
  "Recordings/Images/Poster.png": "Poster.png",
};
const captions = "WEBVTT\n\n00:00.200 --> 00:01.500\nHello there\n";
const targets = ["youtube", "facebook", "instagram", "x", "linkedin", "tiktok", "vimeo", "bluesky", "drive", "photos", "soundcloud"];
const sha256 = (bytes: Buffer) => createHash("sha256").update(bytes).digest("hex");

// Runs before the page's own scripts. The sites' pages are named to the page; the page's tabs and
// downloads are noted in the order they came (the real calls are made), and a test may have the
// next tab refused, as the popup blocker refuses one asked for long after the click: when that
// happens depends on the machine's speed, so the test can't bring it about by itself. The share
// sheet stand-in answers as Chromium's: no share without a click that still counts, none while
// another sheet shows, "AbortError" when the person closes it. Its `canShare` takes no QuickTime
// movie, as a browser whose sheet takes only some kinds of file.
const initScript = (pages: Record<string, string>) => `(() => {
  window.__VELMORA_POST_PAGES__ = ${JSON.stringify(pages)};
  const seen = (window.__seen = []);
  const tabs = (window.__tabs = { blockNext: false });
  const open = window.open.bind(window);
  window.open = (url, ...rest) => {
    if (tabs.blockNext) {
      tabs.blockNext = false;
      seen.push(["blocked", String(url)]);
      return null;
    }
    seen.push(["tab", String(url)]);
    return open(url, ...rest);
  };
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    if (this.download) seen.push(["download", this.download]);
    return click.call(this);
  };

  const sheet = (window.__sheet = { calls: [], showing: null });
  const handed = new WeakSet();
  const hex = (buffer) => [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0")).join("");
  Object.defineProperty(navigator, "canShare", {
    configurable: true,
    value: (data) => Array.isArray(data?.files) && data.files.length > 0 && data.files.every((f) => !/\\.mov$/i.test(f.name)),
  });
  Object.defineProperty(navigator, "share", {
    configurable: true,
    value: async (data) => {
      const file = data.files[0];
      const call = { name: file.name, size: file.size, title: data.title, clickCounts: navigator.userActivation.isActive, again: handed.has(file), digest: null };
      handed.add(file);
      sheet.calls.push(call);
      if (!call.clickCounts) throw new DOMException("Must be handling a user gesture to perform a share request.", "NotAllowedError");
      if (sheet.showing) throw new DOMException("An earlier share has not yet completed.", "InvalidStateError");
      const shown = new Promise((resolve, reject) => (sheet.showing = { resolve, reject }));
      call.digest = hex(await crypto.subtle.digest("SHA-256", await file.arrayBuffer()));
      return shown;
    },
  });
  sheet.close = (shared) => {
    const showing = sheet.showing;
    sheet.showing = null;
    if (shared) showing.resolve();
    else showing.reject(new DOMException("Share canceled", "AbortError"));
  };
})();`;

interface ShareCall {
  name: string;
  size: number;
  title: string;
  clickCounts: boolean;
  again: boolean;
  digest: string | null;
}

const shareCalls = (page: Page) => page.evaluate("window.__sheet.calls") as Promise<ShareCall[]>;
const seenInPage = (page: Page) => page.evaluate("window.__seen") as Promise<[string, string][]>;

/** The Publish screen's share panel of the file `name`, picked as a person does, by its name without extension. */
async function panelOf(page: Page, name: string) {
  const screen = page.locator("velmora-publish-screen");
  if (!(await screen.isVisible())) await page.getByRole("button", { name: "Publish", exact: true }).first().click();
  await screen.getByRole("button", { name: name.replace(/\.\w+$/, ""), exact: true }).click();
  const panel = screen.locator("velmora-share-panel");
  await panel.locator("h2").filter({ hasText: name }).waitFor({ timeout: 60000 });
  return panel;
}

/**
 * A tab of the web app. Playwright tells every page it has the focus; here a page has it as in a
 * person's browser, so a tab opened from it takes it away (and with it, the clipboard).
 */
async function appTab(): Promise<Page> {
  const page = await context.newPage();
  await page.goto(cloud.origin);
  // Once the page has its own renderer: a setting made before the navigation is lost with the blank one.
  await (await context.newCDPSession(page)).send("Emulation.setFocusEmulationEnabled", { enabled: false });
  return page;
}

const toasts = (page: Page, text: string) => page.locator(".sl-toast-stack sl-alert").filter({ hasText: text });
const dialogLines = (page: Page) => page.locator("velmora-export-dialog .body > p:not(.error)").allTextContents();

beforeAll(async () => {
  execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=15:duration=2", "-f", "lavfi", "-i", "sine=duration=2", "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", fixture("Talk.mp4")]);
  execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=15:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", "mov", fixture("Clip.mov")]);
  execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1", fixture("Poster.png")]);
  writeFileSync(fixture("Talk.vtt"), captions);

  sites = createServer((request, response) => {
    asked.push(request.url ?? "");
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end("<!doctype html><title>Upload</title><p>Drop your file here.</p>");
  });
  await new Promise<void>((done) => sites.listen(0, "127.0.0.1", done));
  site = `http://127.0.0.1:${(sites.address() as AddressInfo).port}`;

  browser = await launch([], { popupBlocker: true });
  cloud = await CloudService.start({ web: inject("pagesDir") });
  context = await browser.newContext({ viewport: { width: 1280, height: 900 }, acceptDownloads: true });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: cloud.origin });
  await context.grantPermissions(["clipboard-read"], { origin: site });
  await context.addInitScript(initScript(Object.fromEntries(targets.map((id) => [id, `${site}/${id}`]))));
  await context.route("**/__fixtures/*", (route) => route.fulfill({ path: fixture(decodeURIComponent(new URL(route.request().url()).pathname.split("/").pop()!)) }));

  // The library is the browser's own storage for the service's origin, filled as the app would.
  const page = await context.newPage();
  await page.goto(cloud.origin);
  await page.evaluate(async (list) => {
    const root = await (await navigator.storage.getDirectory()).getDirectoryHandle("library", { create: true });
    for (const [path, name] of list) {
      let dir = root;
      const parts = path.split("/");
      for (const part of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(part, { create: true });
      const writable = await (await dir.getFileHandle(parts.at(-1)!, { create: true })).createWritable();
      await writable.write(await (await fetch(`/__fixtures/${name}`)).blob());
      await writable.close();
    }
  }, Object.entries(files));
  await page.close();
}, 240_000);

afterAll(async () => {
  await browser?.close();
  await cloud?.stop();
  await new Promise((done) => sites?.close(done));
  rmSync(work, { recursive: true, force: true });
});

describe("a file's share panel in a browser", () => {
  it("Share… hands the file read ahead to the browser's sheet; a second press while it shows and a file it won't take are said", async () => {
    const page = await appTab();
    const panel = await panelOf(page, "Talk.mp4");
    const share = panel.locator("section.save").getByRole("button", { name: "Share…", exact: true });

    await share.click();
    await expect.poll(async () => (await shareCalls(page))[0]?.digest ?? null, { timeout: 30000 }).not.toBeNull();
    const talk = readFileSync(fixture("Talk.mp4"));
    expect((await shareCalls(page))[0]).toEqual({ name: "Talk.mp4", size: talk.length, title: "Talk.mp4", clickCounts: true, again: false, digest: sha256(talk) });

    // The sheet is still showing: the browser refuses another.
    await share.click();
    await toasts(page, "The browser didn't open its share menu. Try Share… again.").waitFor({ timeout: 30000 });
    // The same file, kept ready, not read again.
    expect((await shareCalls(page))[1]).toMatchObject({ name: "Talk.mp4", clickCounts: true, again: true });

    // Closed by the person: nothing to say. Shared on the next try.
    await page.evaluate("window.__sheet.close(false)");
    await share.click();
    await expect.poll(async () => (await shareCalls(page)).length, { timeout: 30000 }).toBe(3);
    await page.evaluate("window.__sheet.close(true)");
    expect(await page.locator(".sl-toast-stack sl-alert[variant='danger']").count()).toBe(1);

    // A movie without captions: the word about captions first, then the browser's refusal.
    await panel.getByRole("button", { name: "Back" }).click();
    const movie = await panelOf(page, "Clip.mov");
    await movie.locator("section.save").getByRole("button", { name: "Share…", exact: true }).click();
    const gate = page.locator("velmora-export-dialog sl-dialog[open]");
    await gate.getByText("This video has no captions, and it hasn't been checked for speech.", { exact: false }).waitFor({ timeout: 30000 });
    expect(await gate.locator("sl-button").filter({ hasText: "Check captions" }).count()).toBe(1);
    await gate.locator("sl-button").filter({ hasText: "Continue anyway" }).click();
    await toasts(page, "This browser can't share Clip.mov. Download it instead.").waitFor({ timeout: 30000 });
    expect((await shareCalls(page)).length).toBe(3);
    await page.screenshot({ path: join(outFolder, "share-panel-browser-share.png") });
    await page.close();
  });

  it("Post to… opens the site first, then downloads the file and its captions; a blocked tab gets its Open button", async () => {
    const page = await appTab();
    const downloads: Download[] = [];
    page.on("download", (download) => downloads.push(download));
    const panel = await panelOf(page, "Talk.mp4");

    const popup = page.waitForEvent("popup", { timeout: 60000 });
    await panel.locator("section.post").getByRole("button", { name: "YouTube", exact: true }).click();
    const youtube = await popup;
    await expect.poll(() => downloads.length, { timeout: 60000 }).toBe(2);
    const dialog = page.locator("velmora-export-dialog sl-dialog[open]");
    await dialog.getByText("Downloaded as Talk.mp4.", { exact: false }).waitFor({ timeout: 30000 });
    expect(await dialogLines(page)).toEqual([
      "Downloaded as Talk.mp4. Find it in your Downloads folder or the browser's downloads.",
      "Drag the video into YouTube's upload window.",
      "The captions downloaded too (Talk.vtt). In YouTube Studio, add them under Subtitles › Upload file.",
      "The title is copied. Paste it into YouTube's Title box.",
      "No chapters: the video has none.",
    ]);
    await youtube.waitForLoadState();
    // Copied while the app still had the focus, before the site's tab took it; read where a person pastes it.
    expect(await youtube.evaluate("navigator.clipboard.readText()")).toBe("Talk");
    expect(await seenInPage(page)).toEqual([
      ["tab", `${site}/youtube`],
      ["download", "Talk.mp4"],
      ["download", "Talk.vtt"],
    ]);
    expect(youtube.url()).toBe(`${site}/youtube`);
    expect(asked).toContain("/youtube");
    expect(downloads.map((d) => d.suggestedFilename())).toEqual(["Talk.mp4", "Talk.vtt"]);
    expect(readFileSync((await downloads[0]!.path())!).equals(readFileSync(fixture("Talk.mp4")))).toBe(true);
    expect(readFileSync((await downloads[1]!.path())!, "utf8")).toBe(captions);
    expect(await dialog.locator("sl-button").filter({ hasText: "Open YouTube" }).count()).toBe(0);
    await dialog.locator("sl-button").filter({ hasText: "Close" }).click();
    await dialog.waitFor({ state: "detached", timeout: 30000 });

    // The browser refuses the tab: the picture still downloads, and the dialog offers the site.
    await panel.getByRole("button", { name: "Back" }).click();
    const poster = await panelOf(page, "Poster.png");
    await page.evaluate("window.__tabs.blockNext = true");
    await poster.locator("section.post").getByRole("button", { name: "X", exact: true }).click();
    await dialog.getByText("Click Open X to go to the upload page.").waitFor({ timeout: 30000 });
    expect(await dialogLines(page)).toEqual([
      "Downloaded as Poster.png. Find it in your Downloads folder or the browser's downloads.",
      "Drag the image into the post.",
      "Click Open X to go to the upload page.",
    ]);
    await expect.poll(() => downloads.length, { timeout: 30000 }).toBe(3);
    expect(downloads[2]!.suggestedFilename()).toBe("Poster.png");
    await page.screenshot({ path: join(outFolder, "share-panel-post-blocked.png") });

    const again = page.waitForEvent("popup", { timeout: 60000 });
    await dialog.getByRole("button", { name: "Open X", exact: true }).click();
    const x = await again;
    await x.waitForLoadState();
    expect(x.url()).toBe(`${site}/x`);
    await dialog.locator("sl-button").filter({ hasText: "Open X" }).waitFor({ state: "detached", timeout: 30000 });
    expect((await seenInPage(page)).slice(3)).toEqual([
      ["blocked", `${site}/x`],
      ["download", "Poster.png"],
      ["tab", `${site}/x`],
    ]);
    await page.close();
  });
});
