// The share-link viewer page in Chromium, playing real media made here with ffmpeg: the access
// gate's two paths, captions with transcript and chapter seeks, a quality switch that keeps the
// position, watched time from real playback, comments and reports, an embed-only link, and the
// quality ceiling after playback really runs dry twice (the stand-in holds back the bytes).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch } from "./browser";
import { LinkFixture, type FixtureLink } from "./link-fixture";

let browser: Browser;
let fixture: LinkFixture;
let folder: string;
/** Seconds between the two stalls, one link each. */
const stallGaps = [50, 70];

function ffmpeg(...args: string[]): void {
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);
}

/** A 12-second test picture with a tone, key frames every half second so seeks land where asked. */
function video(file: string, width: number, height: number): void {
  ffmpeg(
    ...["-f", "lavfi", "-i", `testsrc2=size=${width}x${height}:rate=30:duration=12`, "-f", "lavfi", "-i", "sine=frequency=440:duration=12"],
    ...["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "15", "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart", "-shortest", file],
  );
}

/** A silent 10-second picture at 10 frames a second: cheap to decode, so a busy machine's player keeps up and only held-back bytes stall it. */
function quietVideo(file: string, width: number, height: number): void {
  ffmpeg(
    ...["-f", "lavfi", "-i", `testsrc2=size=${width}x${height}:rate=10:duration=10`],
    ...["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "10", "-an", "-movflags", "+faststart", file],
  );
}

/** Where in the file the video's data for `seconds` on begins. */
function byteAt(file: string, seconds: number): number {
  const rows = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,pos", "-of", "csv=p=0", file], { encoding: "utf8" });
  for (const row of rows.trim().split("\n")) {
    const [at, pos] = row.split(",").map(Number);
    if (at! >= seconds) return pos!;
  }
  throw new Error(`${file} is shorter than ${seconds} s`);
}

const captions = `WEBVTT

00:00:00.000 --> 00:00:02.000
Hello and welcome

00:00:02.000 --> 00:00:04.000
This is the second line

00:00:06.000 --> 00:00:08.000
Six seconds in
`;

function link(token: string, extra: Record<string, unknown> = {}) {
  return {
    token,
    url: `/s/${token}`,
    title: `Title of ${token}`,
    access: "anyone",
    commentsOn: true,
    embedSites: [],
    embedOnly: false,
    revision: 3,
    manifestUrl: `/manifests/${token}.json`,
    mediaBaseUrl: "/media/",
    ...extra,
  };
}

const videoManifest = {
  version: 1,
  kind: "video",
  title: "A talk",
  media: ["shared/u1/talk one.mp4", "shared/u1/360p.mp4", "shared/u1/captions.vtt"],
  video: { key: "shared/u1/talk one.mp4", contentType: "video/mp4", size: 1, width: 854, height: 480 },
  renditions: [{ key: "shared/u1/360p.mp4", contentType: "video/mp4", size: 1, width: 640, height: 360 }],
  captions: { key: "shared/u1/captions.vtt", language: "en" },
  chapters: [
    { at: 0, title: "Opening" },
    { at: 8, title: "The end part" },
  ],
};

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "viewer-"));
  video(join(folder, "480.mp4"), 854, 480);
  video(join(folder, "360.mp4"), 640, 360);
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=330:duration=6", "-c:a", "aac", "-b:a", "64k", join(folder, "sound.m4a"));
  writeFileSync(join(folder, "captions.vtt"), captions);
  quietVideo(join(folder, "quiet480.mp4"), 854, 480);
  quietVideo(join(folder, "quiet360.mp4"), 640, 360);
  const media: Record<string, string> = {
    "shared/u1/talk one.mp4": join(folder, "480.mp4"),
    "shared/u1/360p.mp4": join(folder, "360.mp4"),
    "shared/u1/captions.vtt": join(folder, "captions.vtt"),
    "shared/u2/sound.m4a": join(folder, "sound.m4a"),
  };
  const stallLinks: Record<string, FixtureLink> = {};
  for (const gap of stallGaps) {
    media[`shared/s${gap}/quiet.mp4`] = join(folder, "quiet480.mp4");
    media[`shared/s${gap}/360p.mp4`] = join(folder, "quiet360.mp4");
    const manifest = {
      version: 1,
      kind: "video",
      title: "Quiet",
      media: [`shared/s${gap}/quiet.mp4`, `shared/s${gap}/360p.mp4`],
      video: { key: `shared/s${gap}/quiet.mp4`, contentType: "video/mp4", size: 1, width: 854, height: 480 },
      renditions: [{ key: `shared/s${gap}/360p.mp4`, contentType: "video/mp4", size: 1, width: 640, height: 360 }],
    };
    stallLinks[`stalls${gap}`] = { record: link(`stalls${gap}`, { commentsOn: false }), manifest };
  }
  fixture = new LinkFixture(
    {
      open1234: { record: link("open1234"), manifest: videoManifest },
      invite12: {
        record: link("invite12", { access: "invited", commentsOn: false }),
        manifest: { ...videoManifest, chapters: undefined },
        invited: { emails: ["ann@example.com"], codes: ["CLASS-7"] },
      },
      broken12: {
        record: link("broken12"),
        manifest: { ...videoManifest, video: { ...videoManifest.video, key: "shared/u3/gone.mp4" } },
      },
      embedonly: { record: link("embedonly", { embedOnly: true }), manifest: videoManifest },
      ...stallLinks,
      sound123: {
        record: link("sound123", { commentsOn: false }),
        manifest: { version: 1, kind: "video", title: "Tone", media: ["shared/u2/sound.m4a"], video: { key: "shared/u2/sound.m4a", contentType: "audio/mp4", size: 1 } },
      },
    },
    media,
    { "/outer.html": `<!doctype html><title>Outer</title><iframe id="f" src="/s/embedonly?t=9" width="640" height="400"></iframe>` },
  );
  await fixture.start();
  // The network estimate of a busy machine can read as a slow connection, which would choose the
  // smallest copy; the rendition rules have their own unit tests.
  browser = await launch(["--autoplay-policy=no-user-gesture-required", "--force-effective-connection-type=4G"]);
});

afterAll(async () => {
  await browser?.close();
  await fixture?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const player = "velmora-share-viewer-page velmora-viewer-player";
const opened: Page[] = [];

// A failed test must not leave a page playing into the next one's records.
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close().catch(() => {});
});

async function open(path: string): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  opened.push(page);
  await page.goto(fixture.origin + path);
  return page;
}

/** The playing media element's state. */
function media(page: Page) {
  return page.evaluate(() => {
    const host = document.querySelector("velmora-share-viewer-page")!.shadowRoot!.querySelector("velmora-viewer-player")!;
    const el = host.shadowRoot!.querySelector<HTMLMediaElement>("video, audio")!;
    return { time: el.currentTime, paused: el.paused, src: el.currentSrc, ready: el.readyState, captions: (el as HTMLVideoElement).textTracks?.[0]?.mode ?? null };
  });
}

async function playTo(page: Page, at: number): Promise<void> {
  await page.locator(`${player}`).locator("video, audio").waitFor();
  await page.evaluate(() => {
    const host = document.querySelector("velmora-share-viewer-page")!.shadowRoot!.querySelector("velmora-viewer-player")!;
    void host.shadowRoot!.querySelector<HTMLMediaElement>("video, audio")!.play();
  });
  await expect.poll(async () => (await media(page)).time, { timeout: 60000 }).toBeGreaterThanOrEqual(at);
}

describe("the access gate of an invited-only link", () => {
  it("lets an invited e-mail in with the code sent to it, after refusing another address", async () => {
    const page = await open("/s/invite12");
    await page.locator("velmora-viewer-gate").getByText("Only invited viewers can watch this.").waitFor();
    await page.locator('velmora-viewer-gate sl-input[name="email"] input').fill("eve@example.com");
    await page.locator("velmora-viewer-gate sl-button", { hasText: "Send me a code" }).click();
    await page.getByText("This email isn't on the list for this link. Check that it's the address the link was sent to.").waitFor();

    await page.locator('velmora-viewer-gate sl-input[name="email"] input').fill("ann@example.com");
    await page.locator("velmora-viewer-gate sl-button", { hasText: "Send me a code" }).click();
    await page.getByText("The code has 6 digits and works for 10 minutes.", { exact: false }).waitFor();
    await page.locator('velmora-viewer-gate sl-input[name="code"] input').fill("123456");
    await page.locator("velmora-viewer-gate sl-button", { hasText: "Watch" }).first().click();

    await page.locator(player).waitFor();
    await expect.poll(async () => (await media(page)).ready, { timeout: 60000 }).toBeGreaterThanOrEqual(1);
    expect(fixture.refusedMedia).toBe(0);
    const stored = await page.evaluate(() => localStorage.getItem("viewer.pass.invite12"));
    expect(stored).toMatch(/^\d+\./);
    expect((await media(page)).src).toContain(`&l=invite12`);

    // The stored pass opens the link again without the gate.
    await page.reload();
    await page.locator(player).waitFor();
    expect(await page.locator("velmora-viewer-gate").count()).toBe(0);
    await page.close();
  });

  it("lets anyone with the access code in, and says why a wrong code fails", async () => {
    const page = await open("/s/invite12");
    await page.locator("velmora-viewer-gate sl-radio", { hasText: "An access code" }).click();
    await page.locator('velmora-viewer-gate sl-input[name="accessCode"] input').fill("WRONG");
    await page.locator("velmora-viewer-gate sl-button", { hasText: "Watch" }).click();
    await page.getByText("That access code doesn't work.").waitFor();
    await page.locator('velmora-viewer-gate sl-input[name="accessCode"] input').fill("CLASS-7");
    await page.locator("velmora-viewer-gate sl-button", { hasText: "Watch" }).click();
    await page.locator(player).waitFor();
    await expect.poll(async () => (await media(page)).ready, { timeout: 60000 }).toBeGreaterThanOrEqual(1);
    await page.close();
  });
});

describe("a shared video", () => {
  it("plays with captions on, seeks from the transcript and chapters, and switches quality in place", async () => {
    const page = await open("/s/open1234");
    await page.locator(`${player} .transcript`).getByText("Six seconds in").waitFor();
    expect(await page.title()).toBe("Title of open1234");
    expect(await page.locator('meta[name="robots"]').getAttribute("content")).toBe("noindex, nofollow");
    // A 1280 × 720 window aims at 720 lines: the 480-line original, not the 360p copy.
    await expect.poll(async () => (await media(page)).src).toContain("/media/shared/u1/talk%20one.mp4");
    await expect.poll(async () => (await media(page)).captions).toBe("showing");
    await page.locator(`${player} sl-button.captions`).click();
    await expect.poll(async () => (await media(page)).captions).toBe("hidden");
    await page.locator(`${player} sl-button.captions`, { hasText: "Turn captions on" }).click();
    await expect.poll(async () => (await media(page)).captions).toBe("showing");

    await page.locator(`${player} .transcript button`, { hasText: "Six seconds in" }).click();
    await expect.poll(async () => (await media(page)).time, { timeout: 60000 }).toBeGreaterThanOrEqual(6);
    expect((await media(page)).paused).toBe(false);
    await expect.poll(() => page.locator(`${player} .transcript button[aria-current="true"]`).textContent()).toContain("0:06");

    await page.locator(`${player} .chapters button`, { hasText: "Opening" }).click();
    await expect.poll(async () => (await media(page)).time, { timeout: 60000 }).toBeLessThan(2);
    await playTo(page, 2.5);

    const options = await page.locator(`${player} select.quality option`).allTextContents();
    expect(options).toEqual(["Auto (480p)", "480p", "360p"]);
    const before = await page.evaluate(() => {
      const host = document.querySelector("velmora-share-viewer-page")!.shadowRoot!.querySelector("velmora-viewer-player")!;
      const video = host.shadowRoot!.querySelector("video")!;
      video.pause();
      return video.currentTime;
    });
    await page.locator(`${player} select.quality`).selectOption("360");
    await expect.poll(async () => (await media(page)).src).toContain("/media/shared/u1/360p.mp4");
    await expect.poll(async () => (await media(page)).ready, { timeout: 60000 }).toBeGreaterThanOrEqual(1);
    await expect.poll(async () => Math.abs((await media(page)).time - before), { timeout: 60000 }).toBeLessThanOrEqual(0.25);
    expect((await media(page)).paused).toBe(true);

    // Switching while playing plays on from the same place.
    await playTo(page, before + 0.5);
    const playingAt = (await media(page)).time;
    await page.locator(`${player} select.quality`).selectOption("auto");
    await expect.poll(async () => (await media(page)).src).toContain("talk%20one.mp4");
    await expect.poll(async () => (await media(page)).paused, { timeout: 60000 }).toBe(false);
    const after = (await media(page)).time;
    expect(after).toBeGreaterThanOrEqual(playingAt - 0.25);
    await page.close();
  });

  it("counts only what was really played as watched: a 1.5-s seek adds nothing", async () => {
    const from = fixture.sent.length;
    const page = await open("/s/open1234");
    await expect.poll(async () => (await media(page)).ready, { timeout: 60000 }).toBeGreaterThanOrEqual(1);
    expect(fixture.sent.slice(from).filter((s) => s.path.includes("/views"))).toEqual([]);

    await playTo(page, 2.2);
    const paused = await page.evaluate(() => {
      const host = document.querySelector("velmora-share-viewer-page")!.shadowRoot!.querySelector("velmora-viewer-player")!;
      const video = host.shadowRoot!.querySelector("video")!;
      video.pause();
      video.currentTime += 1.5;
      return video.currentTime;
    });
    await playTo(page, paused + 1.2);
    const end = await page.evaluate(() => {
      const host = document.querySelector("velmora-share-viewer-page")!.shadowRoot!.querySelector("velmora-viewer-player")!;
      const video = host.shadowRoot!.querySelector("video")!;
      video.pause();
      dispatchEvent(new Event("pagehide"));
      return video.currentTime;
    });
    const sent = () => fixture.sent.slice(from);
    await expect.poll(() => sent().filter((s) => s.method === "PUT").length, { timeout: 30000 }).toBeGreaterThan(0);
    const start = sent().find((s) => s.method === "POST" && s.path.endsWith("/views"))!.body as Record<string, unknown>;
    expect(start).toMatchObject({ revision: 3, kind: "video", source: "link", site: null, device: "computer" });
    expect(start["duration"]).toBeCloseTo(12, 0);
    const update = sent().filter((s) => s.method === "PUT").at(-1)!.body as Record<string, number | boolean | string>;
    const played = end - 1.5; // everything from 0 to `end` but the jump
    expect(update["watched"]).toBeLessThanOrEqual(Math.floor(played + 0.05));
    // Reports come a few times a second: a little is lost before the first after a start or seek.
    expect(update["watched"]).toBeGreaterThanOrEqual(Math.floor(played - 1.5));
    // The last position report comes a little before the pause.
    expect(update["furthest"]).toBeGreaterThanOrEqual(Math.floor(end - 1));
    expect(update["furthest"]).toBeLessThanOrEqual(Math.floor(end));
    expect(update["completed"]).toBe(false);
    expect(typeof update["stretches"]).toBe("string");

    // Nothing changed, so leaving again sends nothing new.
    const puts = sent().filter((s) => s.method === "PUT").length;
    await page.evaluate(() => dispatchEvent(new Event("pagehide")));
    await new Promise((done) => setTimeout(done, 500));
    expect(sent().filter((s) => s.method === "PUT").length).toBe(puts);
    await page.close();
  });

  it("sends no statistics in preview", async () => {
    const from = fixture.sent.length;
    const page = await open("/s/open1234?preview=1");
    await playTo(page, 1.2);
    await page.evaluate(() => dispatchEvent(new Event("pagehide")));
    await page.close();
    expect(fixture.sent.slice(from).filter((s) => s.path.includes("/views"))).toEqual([]);
  });

  it("posts a comment at the current moment after asking for a name, and takes a report", async () => {
    const page = await open("/s/open1234");
    const comments = page.locator("velmora-viewer-comments");
    await comments.locator("form.new").waitFor();
    await comments.locator('form.new sl-textarea[name="text"] textarea').fill("Nice part");
    await comments.locator("form.new sl-button", { hasText: "Post" }).click();
    await comments.getByText("Enter your name and a comment.").waitFor();
    await comments.locator('form.new sl-input[name="name"] input').fill("Ray");
    await comments.locator('form.new sl-input[name="website"], form.new input[name="website"]').evaluate((el) => ((el as HTMLInputElement).value = ""));
    await comments.locator("form.new sl-button", { hasText: "Post" }).click();
    await comments.locator("li.comment", { hasText: "Nice part" }).waitFor();
    const posted = fixture.bodies("POST", /\/links\/open1234\/comments/).at(-1) as Record<string, unknown>;
    expect(posted).toMatchObject({ name: "Ray", text: "Nice part", parentId: null, revision: 3, website: "", at: 0 });
    expect(await page.evaluate(() => localStorage.getItem("velmora.comment.name"))).toBe("Ray");

    await page.getByText("Report this").first().click();
    await page.locator('velmora-viewer-report sl-radio[value="copyright"]').click();
    await page.locator('velmora-viewer-report sl-input[name="contact"] input').fill("  owner@example.com ");
    await page.locator("velmora-viewer-report sl-button", { hasText: "Send" }).click();
    await page.getByText("Thank you. Velmora will review your report.").waitFor();
    expect(fixture.bodies("POST", /\/report$/).at(-1)).toEqual({ reason: "copyright", contact: "owner@example.com" });
    await page.close();
  });

  it("leaves out a rendition that fails to load and plays another", async () => {
    const page = await open("/s/broken12");
    await expect.poll(async () => (await media(page)).src, { timeout: 60000 }).toContain("/media/shared/u1/360p.mp4");
    await playTo(page, 0.5);
    // One short side is left, so there is nothing to choose from.
    expect(await page.locator(`${player} select.quality`).count()).toBe(0);
  });

  it("plays sound in an audio element", async () => {
    const page = await open("/s/sound123");
    await page.locator(`${player} audio`).waitFor();
    await playTo(page, 0.5);
    expect(await page.locator(`${player} video`).count()).toBe(0);
    await page.close();
  });

  it("says a missing link isn't available", async () => {
    const page = await open("/s/missing99");
    await page.getByText("This link isn't available. It may have been turned off.").waitFor();
    expect(await page.locator("velmora-share-viewer-page h1").textContent()).toBe("Nothing here");
    await page.close();
  });
});

describe("an embed-only link", () => {
  it("shows only its note when opened directly, and moves to /e/ inside a frame", async () => {
    const page = await open("/s/embedonly");
    await page.getByText("This only plays on the websites its owner chose.").waitFor();
    expect(await page.locator(player).count()).toBe(0);

    await page.goto(fixture.origin + "/outer.html");
    await expect.poll(() => page.frames().find((f) => f !== page.mainFrame())?.url() ?? "", { timeout: 30000 }).toBe(`${fixture.origin}/e/embedonly?t=9`);
    const frame = page.frames().find((f) => f !== page.mainFrame())!;
    await frame.locator(player).waitFor();
    await frame.getByText("Made with Velmora").waitFor();
    // Embedded pages leave out the lists and comments.
    expect(await frame.locator(`${player} .transcript`).count()).toBe(0);
    expect(await frame.locator("velmora-viewer-comments").count()).toBe(0);
    await page.close();
  });
});

describe("stalls while the quality is automatic", () => {
  it.each([
    [50, "lower it to the next smaller side for the rest of the visit", "/media/shared/s50/360p.mp4", "Auto (360p)"],
    [70, "leave it", "/media/shared/s70/quiet.mp4", "Auto (480p)"],
  ])("two stalls %i s apart %s", async (gap, _outcome, source, label) => {
    const key = `shared/s${gap}/quiet.mp4`;
    const file = join(folder, "quiet480.mp4");
    const [firstDry, secondDry] = [2.5, 4.5];
    fixture.hold(key, byteAt(file, firstDry));
    const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
    opened.push(page);
    // The page's clock stands still except where the test moves it, so a slow machine's own delays
    // never count as time between the stalls.
    const start = Date.now();
    await page.clock.setFixedTime(start);
    await page.goto(`${fixture.origin}/s/stalls${gap}`);
    await page.locator(`${player} video`).waitFor();
    // A 1280 × 720 window starts on the 480-line original.
    await expect.poll(async () => (await media(page)).src).toContain(`/media/${key}`);
    // Where playback ran dry after moving on, as a listener beside the player's own sees it.
    await page.evaluate(() => {
      const host = document.querySelector("velmora-share-viewer-page")!.shadowRoot!.querySelector("velmora-viewer-player")!;
      const video = host.shadowRoot!.querySelector("video")!;
      const seen: number[] = [];
      (window as unknown as { stalls: number[] }).stalls = seen;
      video.addEventListener("waiting", () => {
        if (video.currentTime > (seen.at(-1) ?? 0.5) + 0.5) seen.push(video.currentTime);
      });
      // What the element went through, for a failure to tell.
      const events: string[] = [];
      (window as unknown as { events: string[] }).events = events;
      const started = performance.now();
      for (const type of ["waiting", "stalled", "suspend", "playing", "pause", "error", "emptied", "loadstart", "loadedmetadata", "canplay", "seeking", "seeked", "ended", "abort"])
        video.addEventListener(type, () =>
          events.push(`${Math.round(performance.now() - started)} ms ${type} t=${video.currentTime.toFixed(2)} ready=${video.readyState} net=${video.networkState}${video.isConnected ? "" : " detached"}${video.error ? ` error=${video.error.code} ${video.error.message}` : ""} ${video.currentSrc.split("/").pop()}`),
        );
      void video.play();
    });
    const stalls = () => page.evaluate(() => (window as unknown as { stalls: number[] }).stalls);
    const events = async () => `the video's events:\n${(await page.evaluate(() => (window as unknown as { events: string[] }).events)).join("\n")}`;
    const told = async (error: unknown) => {
      throw new Error(`${String(error)}\n${await events()}`);
    };
    await expect.poll(stalls, { timeout: 60000 }).toHaveLength(1).catch(told);

    await page.clock.setFixedTime(start + gap * 1000);
    fixture.hold(key, byteAt(file, secondDry));
    await expect.poll(stalls, { timeout: 60000 }).toHaveLength(2).catch(told);
    // Both where the bytes ran out, not where a busy machine fell behind.
    const [first, second] = await stalls();
    expect(first).toBeGreaterThan(firstDry - 1);
    expect(first).toBeLessThanOrEqual(firstDry);
    expect(second).toBeGreaterThan(secondDry - 1);
    expect(second).toBeLessThanOrEqual(secondDry);

    await page.evaluate(() => document.querySelector("velmora-share-viewer-page")!.shadowRoot!.querySelector("velmora-viewer-player")!.updateComplete);
    await expect.poll(async () => (await media(page)).src).toContain(source);
    expect(await page.locator(`${player} select.quality option`).first().textContent()).toBe(label);
    fixture.hold(key, Infinity);
    await expect.poll(async () => (await media(page)).time, { timeout: 60000 }).toBeGreaterThan(second! + 1);
    expect((await media(page)).src).toContain(source);

    // The ceiling holds for the visit: back on automatic, the choice doesn't climb again.
    await page.locator(`${player} select.quality`).selectOption("480");
    await expect.poll(async () => (await media(page)).src).toContain(`/media/shared/s${gap}/quiet.mp4`);
    await page.locator(`${player} select.quality`).selectOption("auto");
    await expect.poll(async () => (await media(page)).src).toContain(source);
  });
});
