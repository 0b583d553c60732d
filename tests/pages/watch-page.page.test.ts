// The watch page in real Chromium, served by the real service: a broadcast's encoder pieces go up,
// the page plays them through hls.js with the captions at their time, the chat carries a viewer's
// message to the host who deletes it, an invited-only page opens with the mailed code, an
// organization's page opens for its members only, the page polls as often as the stream's phase
// asks (on Playwright's clock), and a viewer back from a minute's pause jumps to the live edge.
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Frame, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, test } from "vitest";
import { cloudAccounts } from "../e2e/support/cloud-accounts";
import { CloudService } from "../servers/cloud-service";
import { launch, outFolder } from "./browser";
import { plays, videoState } from "./watch-fixture";

let browser: Browser;
let cloud: CloudService;
let token = "";
let pieces: Uint8Array[] = [];

async function api(method: string, path: string, body?: unknown): Promise<Record<string, any>> {
  const answer = await fetch(`${cloud.origin}${path}`, {
    method,
    headers: { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16", Authorization: `Bearer ${token}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!answer.ok) throw new Error(`${path}: ${answer.status} ${await answer.text()}`);
  return answer.status === 204 ? {} : ((await answer.json()) as Record<string, any>);
}

async function broadcast(watch: Record<string, unknown>): Promise<{ id: string; watchUrl: string; hostUrl: string }> {
  const made = (await api("POST", "/v1/broadcasts", { kind: "live", delayMinutes: 0, watch })).broadcast;
  return { id: made.id, watchUrl: made.watchUrl, hostUrl: made.hostUrl };
}

async function upload(id: string, seq: number): Promise<void> {
  const { url } = await api("POST", `/v1/broadcasts/${id}/pieces`, { seq, bytes: pieces[seq]!.length });
  const put = await fetch(url, { method: "PUT", body: pieces[seq] as BodyInit, headers: { "Content-Type": "video/mp2t" } });
  expect(put.status).toBe(200);
}

const text = (page: Page | Frame) => page.evaluate(() => (document.querySelector("velmora-watch-page")?.shadowRoot?.textContent ?? "").replace(/\s+/g, " "));

async function shows(page: Page | Frame, wanted: string): Promise<void> {
  await page.waitForFunction(
    (w) => (document.querySelector("velmora-watch-page")?.shadowRoot?.textContent ?? "").replace(/\s+/g, " ").includes(w),
    wanted,
    { timeout: 30_000 },
  );
}

beforeAll(async () => {
  cloud = await CloudService.start({ web: inject("pagesDir"), config: { admins: ["op@example.com"] } });
  token = await cloud.signUp("Ann", "ann@example.com");
  const folder = mkdtempSync(join(tmpdir(), "velmora-watch-"));
  execFileSync("ffmpeg", [
    ...["-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=80"],
    ...["-f", "lavfi", "-i", "sine=frequency=440:duration=80"],
    ...["-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a", "aac"],
    ...["-f", "segment", "-segment_time", "2", "-segment_format", "mpegts", join(folder, "%d.ts")],
  ]);
  pieces = Array.from({ length: 40 }, (_, n) => new Uint8Array(readFileSync(join(folder, `${n}.ts`))));
  browser = await launch(["--autoplay-policy=no-user-gesture-required"]);
});
afterAll(async () => {
  await browser?.close();
  await cloud?.stop();
});

describe("watch page", () => {
  test("plays a live broadcast with its captions, then its replay", async () => {
    const b = await broadcast({ access: "anyone", chatMode: "anyone", rewind: true });
    for (let seq = 0; seq < 6; seq++) await upload(b.id, seq);
    await api("PUT", `/v1/broadcasts/${b.id}/captions`, { cues: [{ start: 0, end: 30, text: "Hello from the stream" }] });
    const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
    await page.goto(b.watchUrl);
    await shows(page, "Live · 1 watching");
    await page.waitForFunction(
      () => {
        const video = document.querySelector("velmora-watch-page")?.shadowRoot?.querySelector("video");
        return !!video && video.currentTime > 1 && (video.getVideoPlaybackQuality?.().totalVideoFrames ?? 0) > 10;
      },
      null,
      { timeout: 60_000 },
    );
    await shows(page, "Hello from the stream");
    const box = await page.evaluate(() => {
      const video = document.querySelector("velmora-watch-page")!.shadowRoot!.querySelector("video")!.getBoundingClientRect();
      return { width: video.width, height: video.height };
    });
    expect(box.width).toBeGreaterThan(500);
    expect(box.height).toBeGreaterThan(250);
    expect(await page.title()).toBe("Live on Velmora");
    await page.screenshot({ path: join(outFolder, "watch-page-live.png") });

    await api("POST", `/v1/broadcasts/${b.id}/end`, { lastSeq: 5 });
    const replay = await (await browser.newContext()).newPage();
    await replay.goto(b.watchUrl);
    await shows(replay, "Streamed");
    const playlist = await (await fetch(`${cloud.origin}/v1/watch/${b.watchUrl.split("/w/")[1]}/playlist.m3u8`)).text();
    expect(playlist).toContain("#EXT-X-ENDLIST");
  });

  test("carries the chat from a viewer to the host, who deletes the message", async () => {
    const b = await broadcast({ access: "anyone", chatMode: "anyone" });
    await upload(b.id, 0);
    const host = await (await browser.newContext()).newPage();
    await host.goto(b.hostUrl);
    await shows(host, "Who can chat");
    const viewer = await (await browser.newContext()).newPage();
    await viewer.addInitScript(() => {
      localStorage.setItem("velmora.chat.name", "Bea");
      localStorage.setItem("velmora.chat.peer", "short77"); // 7 characters: replaced
    });
    await viewer.goto(b.watchUrl);
    await shows(viewer, "Chatting as Bea.");
    expect(await viewer.evaluate(() => localStorage.getItem("velmora.chat.peer"))).toMatch(/^[A-Za-z0-9_-]{16}$/);
    const field = viewer.locator("velmora-watch-page").locator("input[maxlength='500']");
    await field.fill("Hello host");
    await field.press("Enter");
    await shows(host, "BeaHello host");
    await shows(host, "2 watching");
    await host.screenshot({ path: join(outFolder, "watch-page-host.png") });
    await host.locator("velmora-watch-page").getByRole("button", { name: "Delete" }).click();
    // The deletion reaches each page over its own socket, the host's too.
    for (const page of [viewer, host])
      await page.waitForFunction(
        () => !(document.querySelector("velmora-watch-page")?.shadowRoot?.textContent ?? "").includes("Hello host"),
        null,
        { timeout: 15_000 },
      );
  });

  test("opens an invited-only page with the mailed code, and refuses an address not invited", async () => {
    const b = await broadcast({ access: "invited", invites: ["bo@example.com"], chatMode: "off" });
    await upload(b.id, 0);
    const page = await (await browser.newContext()).newPage();
    await page.goto(b.watchUrl);
    await shows(page, "This stream is for invited viewers.");
    const root = page.locator("velmora-watch-page");
    await root.locator("input[type=email]").fill("eve@example.com");
    await root.getByRole("button", { name: "Email a code" }).click();
    await shows(page, "This email isn't on the list.");
    await root.locator("input[type=email]").fill("bo@example.com");
    await root.getByRole("button", { name: "Email a code" }).click();
    await shows(page, "The code from the email");
    const code = cloud.mails().at(-1)!.code!;
    await root.locator("input[inputmode=numeric]").fill(code);
    await root.getByRole("button", { name: "Watch" }).first().click();
    await shows(page, "Hide captions");
    expect(await page.evaluate(() => Object.keys(localStorage).some((k) => k.startsWith("velmora.watch.pass.")))).toBe(true);
  });

  test("shows the bare player in another site's frame, and refuses to be framed otherwise", async () => {
    const b = await broadcast({ access: "anyone", chatMode: "anyone" });
    await upload(b.id, 0);
    // Another loopback origin (a port of its own) frames the page.
    const site = createServer((_request, response) => {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end(`<iframe id="embed" src="${b.watchUrl}?embed" width="640" height="400"></iframe><iframe id="page" src="${b.watchUrl}" width="640" height="400"></iframe>`);
    });
    await new Promise<void>((resolve) => site.listen(0, "127.0.0.1", resolve));
    const page = await (await browser.newContext()).newPage();
    await page.goto(`http://127.0.0.1:${(site.address() as AddressInfo).port}/`);
    const frame = page.frames().find((f) => f.url().endsWith("?embed"))!;
    await shows(frame, "Made with Velmora");
    const seen = await text(frame);
    expect(seen).not.toContain("Report this");
    expect(await frame.evaluate(() => document.querySelector("velmora-watch-page")!.shadowRoot!.querySelector("header"))).toBeNull();
    // The page itself refuses to be framed.
    const blocked = page.frames().find((f) => f.url() === b.watchUrl);
    expect(await blocked?.evaluate(() => document.querySelector("velmora-watch-page") !== null).catch(() => false)).toBeFalsy();
    site.close();
  });

  test("drops a pass the service no longer takes and asks for a new one once", async () => {
    const b = await broadcast({ access: "invited", invites: [], chatMode: "off" });
    await upload(b.id, 0);
    const watchToken = b.watchUrl.split("/w/")[1]!;
    const page = await (await browser.newContext()).newPage();
    await page.addInitScript((key) => {
      if (!sessionStorage.getItem("seeded")) {
        sessionStorage.setItem("seeded", "1");
        localStorage.setItem(key, "99999999999999.stale");
      }
    }, `velmora.watch.pass.${watchToken}`);
    const passRequests: string[] = [];
    page.on("request", (r) => r.url().endsWith("/pass") && passRequests.push(r.postData() ?? ""));
    await page.goto(b.hostUrl);
    await shows(page, "Hide captions");
    const kept = await page.evaluate((key) => localStorage.getItem(key), `velmora.watch.pass.${watchToken}`);
    expect(kept).not.toBe("99999999999999.stale");
    expect(kept).toMatch(/^\d+\.[0-9a-f]+$/);
    expect(passRequests).toHaveLength(1);
    expect(JSON.parse(passRequests[0]!)).toHaveProperty("host");
  });

  test.each([
    { what: "a video that starts in 3 s", startIn: 3000, delay: 3500 },
    { what: "a video that starts in an hour", startIn: 3_600_000, delay: 10_000 },
    { what: "a live stream", startIn: null, delay: 30_000 },
  ])("polls $what again after $delay ms", async ({ startIn, delay }) => {
    // The page's clock stands at `at` and moves only when the test moves it, so the time between
    // two polls is the delay the page chose. It is a minute ahead of the service's, where a video
    // starting 3 s after it is still waiting.
    const at = Date.now() + 60_000;
    const watch = { access: "anyone", chatMode: "off" };
    const made = (
      startIn === null
        ? await api("POST", "/v1/broadcasts", { kind: "live", delayMinutes: 0, watch })
        : await api("POST", "/v1/broadcasts", { kind: "video", startAt: at + startIn, timeZone: "UTC", watch })
    ).broadcast;
    if (startIn === null) await upload(made.id, 0);
    const page = await (await browser.newContext()).newPage();
    await page.clock.install({ time: at - 1000 });
    await page.clock.pauseAt(at);
    // Each poll's start by the page's clock; a poll counts as handled once its answer was read and
    // the page had its turn to act on it (a task after the answer's promise settled).
    await page.addInitScript((path) => {
      const w = window as unknown as { polls: number[]; handled: number };
      w.polls = [];
      w.handled = 0;
      const real = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        if (new URL(input instanceof Request ? input.url : String(input), location.href).pathname !== path) return real(input, init);
        w.polls.push(Date.now());
        const answer = await real(input, init);
        const read = answer.json.bind(answer);
        answer.json = async () => {
          const value: unknown = await read();
          const channel = new MessageChannel();
          channel.port1.onmessage = () => w.handled++;
          channel.port2.postMessage(0);
          return value;
        };
        return answer;
      };
    }, new URL(made.watchUrl).pathname.replace("/w/", "/v1/watch/"));
    await page.goto(made.watchUrl);
    const seen = () => page.evaluate(() => (window as unknown as { polls: number[] }).polls.slice());
    await page.waitForFunction(() => (window as unknown as { handled: number }).handled === 1, null, { timeout: 30_000 });
    expect(await seen()).toEqual([at]);
    await page.clock.runFor(delay - 1);
    expect(await seen()).toHaveLength(1);
    await page.clock.runFor(1);
    await page.waitForFunction(() => (window as unknown as { polls: number[] }).polls.length === 2, null, { timeout: 30_000 });
    expect(await seen()).toEqual([at, at + delay]);
    await page.context().close();
  });

  test("takes a viewer back from a pause to the live edge once a minute of the stream went on", async () => {
    const b = await broadcast({ access: "anyone", chatMode: "off", rewind: false });
    for (let seq = 0; seq < 5; seq++) await upload(b.id, seq);
    const page = await (await browser.newContext()).newPage();
    await page.goto(b.watchUrl);
    await plays(page);
    const pausedAt = await page.evaluate(() => {
      const video = document.querySelector("velmora-watch-page")!.shadowRoot!.querySelector("video")!;
      video.pause();
      const w = window as unknown as { seeks: number[] };
      w.seeks = [];
      video.addEventListener("seeking", () => w.seeks.push(video.currentTime));
      return video.currentTime;
    });
    // A minute of the stream goes out while the viewer is away; the player learns of it.
    for (let seq = 5; seq < 35; seq++) await upload(b.id, seq);
    await page.waitForFunction(
      (from) => {
        const video = document.querySelector("velmora-watch-page")!.shadowRoot!.querySelector("video")!;
        return video.seekable.length > 0 && video.seekable.end(video.seekable.length - 1) >= from + 60;
      },
      pausedAt,
      { timeout: 30_000 },
    );
    expect((await videoState(page))!.paused).toBe(true);
    await page.evaluate(() => document.querySelector("velmora-watch-page")!.shadowRoot!.querySelector("video")!.play());
    // A jump, not a minute of playing: the playhead was moved to the edge.
    await page.waitForFunction((from) => (window as unknown as { seeks: number[] }).seeks.some((t) => t >= from + 50), pausedAt, { timeout: 30_000 });
    await plays(page);
    expect((await videoState(page))!.time).toBeGreaterThan(pausedAt + 50);
    await page.context().close();
  });

  describe("an organization's page", () => {
    let watchUrl = "";
    beforeAll(async () => {
      const people = cloudAccounts(() => cloud, "password1");
      const operator = await people.account("Olive", "op@example.com");
      await people.account("Bea", "bea@example.com");
      const cy = await people.account("Cy", "cy@example.com");
      const org = await people.call("POST", "/v1/admin/orgs", operator, { name: "Acme School", adminEmail: "ann@example.com" });
      expect(org.status).toBe(200);
      const invite = await people.call("POST", `/v1/orgs/${org.body.id}/invites`, token, { role: "viewer" });
      expect((await people.call("POST", "/v1/orgs/join", cy, { code: invite.body.code })).status).toBe(200);
      const b = await broadcast({ access: "org", orgId: org.body.id, chatMode: "off" });
      await upload(b.id, 0);
      watchUrl = b.watchUrl;
    });

    const door = "This stream is for the members of Acme School.";
    const notMember = "The account you're signed in with isn't a member. Ask the organization's admins for an invite.";
    test.each([
      { who: "a viewer who isn't signed in", email: null, sees: [door, "Sign in to watch"], not: notMember },
      { who: "a signed-in viewer outside it", email: "bea@example.com", sees: [door, notMember], not: "Sign in to watch" },
      { who: "a member", email: "cy@example.com", sees: ["Hide captions"], not: door },
    ])("answers $who", async ({ email, sees, not }) => {
      const page = await (await browser.newContext()).newPage();
      if (email) {
        // The pages' session is the service's cookie, set by signing in on its origin.
        await page.goto(cloud.origin);
        const status = await page.evaluate(
          async (e) => (await fetch("/api/auth/sign-in/email", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ email: e, password: "password1" }) })).status,
          email,
        );
        expect(status).toBe(200);
      }
      await page.goto(watchUrl);
      for (const wanted of sees) await shows(page, wanted);
      expect(await text(page)).not.toContain(not);
      if (email !== "cy@example.com") expect(await videoState(page)).toBeNull();
      await page.context().close();
    });
  });
});
