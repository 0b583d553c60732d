// Your videos and the publish dialog in Chromium, on the pages velmora-cloud serves under
// "/library": a member's synced recording is measured in the dialog's preview, published
// (preparing while the service makes its web copy, then playing inline and found by a word of its
// synced transcript); a file the browser can't play can't be published; a share link is published
// and taken out of the Library again.
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch, outFolder } from "./browser";
import { LibraryCloud, seen } from "./library-cloud";

let browser: Browser;
let cloud: LibraryCloud;
let org = "";

/** Syncs `bytes` to the member's own cloud at `path`, as the program's sync does. */
async function sync(path: string, bytes: Buffer, contentType: string): Promise<void> {
  const hash = createHash("sha256").update(bytes).digest("hex");
  const started = await cloud.api("POST", "/v1/sync/files", cloud.tokens["member"]!, { space: "", path, size: bytes.length, hash, contentType });
  expect(started.status, JSON.stringify(started.body)).toBe(200);
  const sent = await fetch(started.body.upload.url, { method: "PUT", body: new Uint8Array(bytes), headers: { Origin: "app://localhost" } });
  expect(sent.status).toBe(200);
  const committed = await cloud.api("POST", "/v1/sync/commit", cloud.tokens["member"]!, {
    space: "",
    path,
    base: 0,
    objectId: started.body.upload.id,
    hash,
    modifiedAt: Date.now(),
    device: "Linux computer",
  });
  expect(committed.status, JSON.stringify(committed.body)).toBe(200);
}

beforeAll(async () => {
  browser = await launch();
  cloud = await LibraryCloud.start(browser, inject("pagesDir"));
  org = await cloud.acmeSchool(false);
  const top = (await cloud.api("POST", `/v1/library/${org}/categories`, cloud.tokens["admin"]!, { name: "Departments" })).body.id;
  expect((await cloud.api("POST", `/v1/library/${org}/categories`, cloud.tokens["admin"]!, { name: "Science", parentId: top })).status).toBe(200);

  const work = mkdtempSync(join(tmpdir(), "velmora-clip-"));
  const clip = join(work, "clip.webm");
  execFileSync("ffmpeg", ["-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=2", "-f", "lavfi", "-i", "sine=duration=2", "-shortest", "-c:v", "libvpx", "-c:a", "libopus", clip]);
  await sync("Videos/Lab tour.webm", readFileSync(clip), "video/webm");
  rmSync(work, { recursive: true, force: true });
  await sync("Videos/Lab tour.webm.transcript.json", Buffer.from(JSON.stringify({ segments: [{ text: "Today we look at photosynthesis" }] })), "application/json");
  await sync("Videos/Broken.mov", randomBytes(4096), "video/quicktime");
  await cloud.videoLink("Spring concert");
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await cloud?.stop();
});

describe("Your videos and the publish dialog", () => {
  it("publishes a synced recording measured in the preview; it prepares, then plays inline and is found by what is said", async () => {
    const page = await cloud.signedIn("bob@example.com");
    await page.goto(`${cloud.origin}/library/${org}/mine`);
    const mine = page.locator("velmora-library-mine");
    await seen(page, "velmora-library-mine h2", "Your videos");
    await seen(page, "velmora-library-mine h3", "Synced recordings");
    await seen(page, "velmora-library-mine li", "Spring concert");
    await mine.locator("li").filter({ hasText: "Lab tour.webm" }).getByRole("button", { name: "Publish…" }).click();

    const dialog = mine.locator("velmora-library-publish sl-dialog[open]");
    await seen(page, "velmora-library-mine velmora-library-publish p.note", "0:02 long, 320 × 240.");
    expect(await dialog.locator("sl-input input").first().inputValue()).toBe("Lab tour");
    const preview = (await dialog.locator("video").boundingBox())!;
    expect(preview.width).toBeGreaterThan(200);
    expect(preview.height).toBeGreaterThan(100);
    await dialog.locator("sl-select").click();
    const options = await dialog.locator("sl-option").allTextContents();
    expect(options.map((o) => o.trim())).toEqual(["No category", "Departments", "Departments › Science"]);
    await dialog.locator("sl-option").filter({ hasText: "Departments › Science" }).click();
    await dialog.locator("sl-textarea textarea").fill("A walk through the greenhouse");
    await page.screenshot({ path: join(outFolder, "library-publish-dialog.png") });
    await dialog.getByRole("button", { name: "Publish", exact: true }).click();

    await seen(page, "velmora-library-mine .success", "“Lab tour” is in your organization's Velmora Library.");
    const row = mine.locator("li").filter({ hasText: "Lab tour.webm" });
    await seen(page, "velmora-library-mine li a", "Published");
    const published = (await cloud.api("GET", `/v1/library/${org}/mine`, cloud.tokens["member"]!)).body;
    const item = published.items[0];
    expect(item).toMatchObject({ title: "Lab tour", description: "A walk through the greenhouse", width: 320, height: 240, category: { name: "Science" } });
    expect(item.duration).toBeCloseTo(2, 1);
    await page.screenshot({ path: join(outFolder, "library-mine.png") });

    // The service's web copy takes a moment; the page says so until it's ready.
    await row.getByRole("link").click();
    await seen(page, "velmora-library-shell h1", "Lab tour");
    await expect.poll(async () => (await cloud.api("GET", `/v1/library/${org}/items/${item.id}`, cloud.tokens["member"]!)).body.item.preparing, { timeout: 60000 }).toBe(false);
    await page.reload();
    await seen(page, "velmora-library-shell h1", "Lab tour");
    const player = page.locator("velmora-share-viewer-page video");
    await player.waitFor({ state: "visible", timeout: 30000 });
    await expect.poll(() => player.evaluate((v) => (v as HTMLVideoElement).readyState), { timeout: 30000 }).toBeGreaterThanOrEqual(1);
    expect(await player.evaluate((v) => [(v as HTMLVideoElement).videoWidth, (v as HTMLVideoElement).videoHeight])).toEqual([320, 240]);
    expect(await page.getByText("Preparing…").count()).toBe(0);
    await page.screenshot({ path: join(outFolder, "library-published-watch.png") });

    await page.goto(`${cloud.origin}/library/${org}/search?q=photosynthesis`);
    await seen(page, "velmora-library-shell .card", "Lab tour");
    await page.close();
  });

  it("won't publish what the browser can't play, and takes a published link out of the Library again", async () => {
    const page = await cloud.signedIn("bob@example.com");
    await page.goto(`${cloud.origin}/library/${org}/mine`);
    const mine = page.locator("velmora-library-mine");
    await mine.locator("li").filter({ hasText: "Broken.mov" }).getByRole("button", { name: "Publish…" }).click();
    await seen(page, "velmora-library-mine velmora-library-publish p.error", "This browser can't play Broken.mov (video/quicktime), so others may not be able to either.");
    const dialog = mine.locator("velmora-library-publish sl-dialog[open]");
    expect(await dialog.locator("sl-button[variant='primary']").getAttribute("disabled")).not.toBeNull();
    await dialog.getByRole("button", { name: "Cancel" }).click();

    await mine.locator("li").filter({ hasText: "Spring concert" }).getByRole("button", { name: "Publish…" }).click();
    expect(await dialog.locator("video").count()).toBe(0); // a link plays as it was shared: no preview to measure
    await dialog.getByRole("button", { name: "Publish", exact: true }).click();
    await seen(page, "velmora-library-mine .success", "“Spring concert” is in your organization's Velmora Library.");

    await mine.locator("li").filter({ hasText: "Spring concert" }).getByRole("button", { name: "Remove from Library" }).click();
    await seen(page, "velmora-library-mine velmora-library-confirm p", "Remove “Spring concert” from the Library? It stays in Your videos.");
    await mine.locator("velmora-library-confirm sl-button[variant='danger']").click();
    await seen(page, "velmora-library-mine .success", "“Spring concert” was removed from the Library.");
    await mine.locator("li").filter({ hasText: "Spring concert" }).getByRole("button", { name: "Publish…" }).waitFor();
    await page.close();
  });
});
