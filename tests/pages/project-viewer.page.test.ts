// A published interactive project on its link's page in Chromium, against the real service. The
// project is published with the client's own publishing code (the sections made here with ffmpeg
// stand in for the program's bake); the page then plays it: the viewer's name, a branch taken by a
// multiple-choice answer, a two-blank fill-in, chapters, the score, answers sent one at a time (one
// refused with 503 and retried, one refused with 400 and dropped, the queue kept over a reload),
// a second publish that uploads nothing new and shows the next version, a viewer midway on the
// first version finishing it, and the update note once ten minutes have passed.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it, vi } from "vitest";
import type { Browser, Page } from "playwright-core";
import { CloudService } from "../servers/cloud-service";
import { installWebStorage, signUp } from "../cloud-client/support";
import { launch } from "./browser";

type Publishing = typeof import("../../web/cloud/publish/publish-link");

const S = 1_000_000;
let browser: Browser;
let cloud: CloudService;
let folder: string;
let token = "";
let publishing: Publishing;

function section(name: string, color: string, width: number, height: number): string {
  const file = join(folder, `${name}-${height}.mp4`);
  execFileSync("ffmpeg", [
    ...["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `color=c=${color}:s=${width}x${height}:r=30:d=2`, "-f", "lavfi", "-i", "sine=frequency=440:d=2"],
    ...["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "60", "-c:a", "aac", "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-shortest", file],
  ]);
  return file;
}

const clip = (id: string) => ({
  id,
  type: "scene",
  name: id === "intro" ? "Welcome" : id,
  exits: {},
  chapter: id !== "wrong",
  timeline: { video: [{ id: `v-${id}`, name: "V1", transitions: [], items: [{ id: `c-${id}`, kind: "clip", asset: `rec-${id}`, start: 0, duration: 2 * S }] }], audio: [], markers: [] },
});

function quiz(): Record<string, unknown> {
  const intro = { ...clip("intro"), exits: { next: "q1" } };
  const q1 = {
    id: "q1", type: "interaction", name: "City question", points: 1, exits: { correct: "right", incorrect: "wrong" },
    interaction: { kind: "multiple-choice", scored: true, question: "Which is a city?", choices: [{ id: "a", text: "Paris", correct: true }, { id: "b", text: "Blue", correct: false }] },
  };
  const right = { ...clip("right"), exits: { next: "q2" } };
  const q2 = {
    id: "q2", type: "interaction", points: 2, timeLimit: 120 * S, exits: { next: "end" },
    interaction: { kind: "fill-blank", text: "[[b1]] is in [[b2]]", blanks: [{ id: "b1", accept: ["Paris"] }, { id: "b2", accept: ["France"] }] },
  };
  const wrong = { ...clip("wrong"), exits: { next: "end" } };
  const end = { id: "end", type: "end", exits: {} };
  return {
    format: "velmora-project", schema: 1, id: "quiz 1", revision: 0, name: "City quiz", updatedAt: "2026-01-01T00:00:00.000Z",
    settings: { width: 1280, height: 720, fps: 30, background: "#000000" },
    assets: ["intro", "right", "wrong"].map((id) => ({ id: `rec-${id}`, kind: "video", name: `${id}.mp4`, local: { path: `Recordings/Video/${id}.mp4` }, hasAudio: true, duration: 2 * S, width: 1280, height: 720 })),
    captions: [{ id: "en", language: "en", label: "English", byAsset: { "rec-intro": [{ id: "c1", start: 0, end: 2 * S, text: "Hello there" }] }, byScene: {} }],
    flow: { start: "intro", nodes: [intro, q1, right, q2, wrong, end], variables: [], viewer: { seek: "visited", chapters: true, keepAnswers: true, askName: true } },
    output: { mode: "dynamic", route: {} }, bakes: [], soundtracks: [],
  };
}

/** What the program's bake would hand over: two sizes per scene, the files read from disk. */
function bake(): Parameters<Publishing["publishProjectLink"]>[1]["bake"] {
  const colors: Record<string, string> = { intro: "red", right: "green", wrong: "blue" };
  const sizes = Object.fromEntries(Object.entries(colors).map(([id, color]) => [id, [section(id, color, 1280, 720), section(id, color, 640, 360)]]));
  return async () => ({
    sections: Object.fromEntries(
      Object.entries(sizes).map(([id, [big, small]]) => {
        const file = (path: string, height: number) => {
          const data = new Uint8Array(readFileSync(path));
          return { key: `p/quiz_1/${id}-${height}.mp4`, bytes: data.byteLength, contentType: "video/mp4", source: { size: data.byteLength, read: async (a: number, b: number) => data.slice(a, b) } };
        };
        return [id, { fingerprint: id, duration: 2 * S, hasAudio: true, audible: [`rec-${id}`], sizes: [{ width: 1280, height: 720, file: file(big!, 720) }, { width: 640, height: 360, file: file(small!, 360) }] }];
      }),
    ),
    assets: {},
    warnings: [],
  });
}

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "velmora-project-viewer-"));
  installWebStorage();
  cloud = await CloudService.start({ web: inject("pagesDir") });
  token = await signUp(cloud.origin, "ann@example.com", { agree: true });
  const json = { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" };
  await fetch(`${cloud.origin}/api/auth/email-otp/send-verification-otp`, { method: "POST", headers: json, body: JSON.stringify({ email: "ann@example.com", type: "email-verification" }) });
  const otp = (await cloud.waitForMail("ann@example.com", "email-verification")).code;
  const verified = await fetch(`${cloud.origin}/api/auth/email-otp/verify-email`, { method: "POST", headers: json, body: JSON.stringify({ email: "ann@example.com", otp }) });
  expect(verified.status).toBe(200);
  // The client as the desktop program runs it, signed in to this service.
  vi.stubEnv("VITE_VELMORA_CLOUD", cloud.origin);
  const page = globalThis as unknown as Record<string, unknown>;
  page["window"] = globalThis;
  page["__VELMORA_TARGET__"] = "linux";
  page["__VELMORA_IPC__"] = { invoke: async (cmd: string) => (cmd === "session_token_get" ? `${cloud.origin} ${token}` : null) };
  publishing = await import("../../web/cloud/publish/publish-link");
  browser = await launch(["--autoplay-policy=no-user-gesture-required"]);
});
afterAll(async () => {
  await browser?.close();
  await cloud?.stop();
  vi.unstubAllEnvs();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

/** The answers the service keeps for the link, as its owner reads them. */
async function answers(link: string): Promise<{ stepId: string; revision: number; value: Record<string, unknown> }[]> {
  const answer = await fetch(`${cloud.origin}/v1/links/${link}/answers?limit=1000`, { headers: { Authorization: `Bearer ${token}`, "X-Velmora-Version": "0.1.16" } });
  return ((await answer.json()) as { answers: { stepId: string; revision: number; value: Record<string, unknown> }[] }).answers;
}

async function waitFor(check: () => Promise<boolean>, what: string, ms = 60_000): Promise<void> {
  const end = performance.now() + ms;
  while (!(await check())) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

const view = (page: Page) => page.locator("velmora-viewer-project");
const card = (page: Page) => view(page).locator("velmora-question-card");

describe("a published project on its link's page", () => {
  let link = "";

  it("publishes, plays with a name, branches, scores, sends answers through a 503 and a 400, and counts the visit", async () => {
    const baked = bake();
    const first = await publishing.publishProjectLink(quiz() as never, { bake: baked });
    expect([first.updated, first.uploaded.files, first.link.revision]).toEqual([false, 6, 1]);
    link = first.link.token;

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    // In front of the service, as a failing proxy would: the first answer is refused once with
    // 503 (kept and sent again), the fill-in is refused with 400 (dropped for good).
    let refusedOnce = false;
    await page.route("**/answers*", async (route) => {
      const body = route.request().postDataJSON() as { stepId?: string } | null;
      if (body?.stepId === "q1" && !refusedOnce) {
        refusedOnce = true;
        return route.fulfill({ status: 503, contentType: "application/json", body: JSON.stringify({ error: "busy", message: "Busy." }) });
      }
      if (body?.stepId === "q2") return route.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify({ error: "bad", message: "Bad." }) });
      return route.continue();
    });
    await page.goto(`${cloud.origin}/s/${link}`);
    await page.getByRole("heading", { name: "City quiz" }).waitFor({ timeout: 60_000 });
    expect(await page.title()).toBe("City quiz");

    // The owner asks for a name; an empty one is refused with a sentence.
    await view(page).getByText("The person who sent you this link sees your name with your answers.").waitFor();
    await view(page).getByRole("switch", { name: "No time limits" }).waitFor();
    await view(page).getByRole("button", { name: "Play" }).first().click();
    await view(page).getByText("Enter your name to start.").waitFor();
    await view(page).locator(".cover").getByRole("textbox", { name: "Your name" }).fill("  Bo   Smith ");
    await view(page).getByRole("button", { name: "Play" }).first().click();

    // The first question: the right answer branches to "right".
    await card(page).getByText("Which is a city?").waitFor({ timeout: 60_000 });
    const videoBox = await view(page).locator("velmora-project-player").boundingBox();
    expect(videoBox!.width).toBeGreaterThan(600);
    await card(page).getByRole("button", { name: "Paris" }).click();
    await card(page).getByRole("button", { name: "Continue" }).click();

    // Chapters: the ones met so far can be chosen, a later one can't yet.
    await card(page).getByRole("textbox", { name: "Blank 1" }).waitFor({ timeout: 60_000 });
    const chapters = view(page).getByRole("listitem");
    expect(await chapters.allInnerTexts()).toEqual(["Welcome", "right"]);
    await card(page).getByText(/s left/).waitFor();
    if (process.env.VELMORA_SHOTS) await page.screenshot({ path: join(process.env.VELMORA_SHOTS, "project-viewer.png") });

    // The first answer went out after its 503 and a wait.
    await waitFor(async () => (await answers(link)).some((a) => a.stepId === "q1"), "the first answer, sent again after 503");
    expect(refusedOnce).toBe(true);

    await card(page).getByRole("textbox", { name: "Blank 1" }).fill("Paris");
    await card(page).getByRole("textbox", { name: "Blank 2" }).fill("France");
    await card(page).getByRole("button", { name: "Submit" }).click();
    await card(page).getByRole("button", { name: "Continue" }).click();
    await view(page).getByText("Your score: 3 points").waitFor({ timeout: 60_000 });
    expect(await view(page).getByRole("button", { name: "Watch again" }).isVisible()).toBe(true);

    await waitFor(async () => (await answers(link)).some((a) => a.stepId === "$end"), "the end of the play-through");
    const kept = await answers(link);
    // The fill-in was refused with 400 and dropped; the rest arrived once each, with the name.
    expect(kept.map((a) => a.stepId)).toEqual(["q1", "$end"]);
    expect(kept[0]!.value).toMatchObject({ response: { kind: "multiple-choice", choices: ["a"] }, outcome: "correct", points: 1, name: "Bo Smith" });
    expect(kept[1]!.value).toMatchObject({ score: 3, name: "Bo Smith" });
    expect(kept[0]!.value["runId"]).toBe(kept[1]!.value["runId"]);
    expect(await page.evaluate((t) => localStorage.getItem("viewer.answers." + t), link)).toBeNull();

    // The visit was counted as a project's: the steps reached, and the viewer who answered.
    type Views = { views: number; steps: { stepId: string }[]; people: { viewerId: string; name?: string }[] };
    let views: Views | undefined;
    await waitFor(async () => {
      const answer = await fetch(`${cloud.origin}/v1/links/${link}/views?days=30`, { headers: { Authorization: `Bearer ${token}`, "X-Velmora-Version": "0.1.16" } });
      views = (await answer.json()) as Views;
      return views.steps?.length >= 4;
    }, "the visit's steps");
    expect(views!.views).toBe(1);
    expect(views!.steps.map((s) => s.stepId).sort()).toEqual(["intro", "q1", "q2", "right"]);
    const me = await page.evaluate(() => localStorage.getItem("viewer.id"));
    expect(me).toMatch(/^[0-9a-f]{32}$/);
    expect(views!.people.map((p) => [p.viewerId, p.name])).toEqual([[me, "Bo Smith"]]);
    await page.close();
  });

  it("keeps unsent answers over a reload and sends them when the service answers again; a comment goes to the step showing", async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    let down = true;
    await page.route("**/answers*", (route) => (down ? route.fulfill({ status: 503, body: "" }) : route.continue()));
    await page.goto(`${cloud.origin}/s/${link}`);
    await view(page).locator(".cover").getByRole("textbox", { name: "Your name" }).fill("Cy");
    await view(page).getByRole("button", { name: "Play" }).first().click();
    await card(page).getByText("Which is a city?").waitFor({ timeout: 60_000 });

    // A comment made now belongs to the step showing, named as the project names it.
    const comments = view(page).locator("velmora-viewer-comments");
    await comments.getByRole("textbox", { name: "Your name" }).fill("Cy");
    await comments.getByRole("textbox", { name: "Comment" }).fill("Nice question");
    await comments.getByRole("checkbox", { name: "On City question" }).waitFor();
    await comments.getByRole("button", { name: "Post" }).click();
    await comments.getByText("Nice question").waitFor();
    const listed = await fetch(`${cloud.origin}/v1/links/${link}/comments`, { headers: { Authorization: `Bearer ${token}`, "X-Velmora-Version": "0.1.16" } });
    expect(((await listed.json()) as { comments: { text: string; stepId: string | null; at: number | null }[] }).comments).toMatchObject([{ text: "Nice question", stepId: "q1", at: null }]);

    await card(page).getByRole("button", { name: "Blue" }).click();
    await card(page).getByRole("button", { name: "Continue" }).click();
    await page.waitForFunction((t) => (localStorage.getItem("viewer.answers." + t) ?? "").includes('"q1"'), link);

    down = false;
    await page.reload();
    await waitFor(async () => (await answers(link)).some((a) => a.value["name"] === "Cy"), "the answer kept over the reload");
    expect((await answers(link)).find((a) => a.value["name"] === "Cy")).toMatchObject({ stepId: "q1", revision: 1, value: { outcome: "incorrect", points: 0 } });
    await page.close();
  });

  it("a second publish uploads nothing new; a viewer midway finishes version 1; ten minutes on, the page says it was updated", async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.clock.install();
    await page.goto(`${cloud.origin}/s/${link}`);
    await view(page).locator(".cover").getByRole("textbox", { name: "Your name" }).fill("Di");
    await view(page).getByRole("button", { name: "Play" }).first().click();
    await card(page).getByText("Which is a city?").waitFor({ timeout: 60_000 });

    const second = await publishing.publishProjectLink(quiz() as never, { bake: bake() });
    expect([second.updated, second.uploaded.files, second.reused.files, second.link.revision]).toEqual([true, 0, 6, 2]);

    // Still on version 1: its media are served, so the viewer finishes it.
    await card(page).getByRole("button", { name: "Blue" }).click();
    await card(page).getByRole("button", { name: "Continue" }).click();
    let played = "";
    await waitFor(async () => {
      const videos = await view(page).locator("video").evaluateAll((list) => (list as HTMLVideoElement[]).map((v) => ({ src: v.src, at: v.currentTime, error: !!v.error })));
      played = videos.find((v) => v.src.includes("wrong-") && v.at > 0.5 && !v.error)?.src ?? "";
      return played !== "";
    }, "the first version's scene playing");
    expect(played).toMatch(/\/revisions\/1\/media\/p\/quiz_1\/wrong-720\.mp4$/);
    await view(page).getByRole("button", { name: "Watch again" }).waitFor({ timeout: 60_000 });

    await page.clock.fastForward(11 * 60_000);
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await view(page).getByText("This project has been updated since you opened it.").waitFor({ timeout: 30_000 });
    await page.close();
  });
});
