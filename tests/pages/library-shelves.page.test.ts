// Collections and following in the Video Library, in Chromium on the pages velmora-cloud serves
// under "/library": a member makes a collection while publishing, puts a second video in it, moves
// one up, renames it and deletes it (the videos stay); a viewer follows the creator from a video's
// page, sees their videos first on the home page, finds their collections on their page, and
// unfollows them from Following; the home page lists the streams of the organization. Someone
// signed out is told what the Library is.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, Locator, Page } from "playwright-core";
import { launch, outFolder } from "./browser";
import { LibraryCloud, seen } from "./library-cloud";

let browser: Browser;
let cloud: LibraryCloud;
let org = "";
let bob = "";

beforeAll(async () => {
  browser = await launch();
  cloud = await LibraryCloud.start(browser, inject("pagesDir"));
  org = await cloud.acmeSchool(true);
  bob = await cloud.userId("member");
  for (const title of ["Spring concert", "Winter concert", "Science fair"]) await cloud.videoLink(title);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await cloud?.stop();
});

/** The titles of the video cards on the page, in the order a person reads them. */
const cardTitles = (cards: Locator) => cards.locator("strong").allTextContents();

async function publish(page: Page, title: string, collection: { make: string } | { tick: string }): Promise<void> {
  const mine = page.locator("velmora-library-mine");
  await mine.locator("li").filter({ hasText: title }).getByRole("button", { name: "Publish…" }).click();
  const dialog = mine.locator("velmora-library-publish sl-dialog[open]");
  await seen(page, "velmora-library-mine velmora-library-publish legend", "Collections");
  if ("make" in collection) {
    await dialog.locator("sl-input[label='New collection'] input").fill(collection.make);
    await dialog.getByRole("button", { name: "Add collection" }).click();
    // Made at once, and ticked for this video.
    await expect.poll(() => dialog.locator("sl-checkbox").filter({ hasText: collection.make }).evaluate((c) => (c as HTMLInputElement).checked)).toBe(true);
  } else {
    const box = dialog.locator("sl-checkbox").filter({ hasText: collection.tick });
    await box.waitFor({ state: "visible" });
    await box.click();
  }
  await dialog.getByRole("button", { name: "Publish", exact: true }).click();
  await seen(page, "velmora-library-mine .success", `“${title}” is in your organization's Velmora Library.`);
}

describe("collections and following in the Library", () => {
  it("makes a collection while publishing, orders it, renames it and deletes it, leaving its videos", async () => {
    const page = await cloud.signedIn("bob@example.com");
    await page.goto(`${cloud.origin}/library/${org}/mine`);
    await seen(page, "velmora-library-mine h2", "Your videos");
    await publish(page, "Spring concert", { make: "Concerts" });
    await publish(page, "Winter concert", { tick: "Concerts" });
    await publish(page, "Science fair", { make: "Fairs" });

    // The video's page names the collection it is in; the collection keeps the order they went in.
    await page.locator("velmora-library-mine li").filter({ hasText: "Spring concert" }).getByRole("link", { name: "Published" }).click();
    await seen(page, "velmora-library-watch h1", "Spring concert");
    await page.locator("velmora-library-watch").getByRole("link", { name: "Concerts" }).click();
    await seen(page, "velmora-library-collection h1", "Concerts");
    const grid = page.locator("velmora-library-collection .grid");
    expect(await cardTitles(grid)).toEqual(["Spring concert", "Winter concert"]);
    const upFirst = page.getByRole("button", { name: "Move “Spring concert” up" });
    expect(await upFirst.getAttribute("disabled")).not.toBeNull();
    await page.getByRole("button", { name: "Move “Winter concert” up" }).click();
    await expect.poll(() => cardTitles(grid)).toEqual(["Winter concert", "Spring concert"]);
    await page.reload();
    await seen(page, "velmora-library-collection h1", "Concerts");
    expect(await cardTitles(grid)).toEqual(["Winter concert", "Spring concert"]);

    await page.getByRole("button", { name: "Rename" }).click();
    await page.locator("velmora-library-collection sl-input[label='Name'] input").fill("Concerts 2026");
    await page.locator("velmora-library-collection sl-textarea[label='Description'] textarea").fill("Every concert of the year");
    await page.getByRole("button", { name: "Save" }).click();
    await seen(page, "velmora-library-collection h1", "Concerts 2026");
    await seen(page, "velmora-library-collection p", "Every concert of the year");
    await page.screenshot({ path: join(outFolder, "library-collection.png") });

    // Deleting the other collection asks first, then goes home; its video stays in the Library.
    const fair = (await cloud.api("GET", `/v1/library/${org}/creators/${bob}`, cloud.tokens["member"]!)).body.collections.find(
      (c: { name: string }) => c.name === "Fairs",
    );
    await page.goto(`${cloud.origin}/library/${org}/collection/${fair.id}`);
    await page.getByRole("button", { name: "Delete collection" }).click();
    await seen(page, "velmora-library-collection velmora-library-confirm p", "Delete the collection “Fairs”? Its videos stay in the Library.");
    await page.locator("velmora-library-collection velmora-library-confirm sl-button[variant='danger']").click();
    await seen(page, "velmora-library-shell h2", "New in Acme School");
    await seen(page, "velmora-library-shell .card", "Science fair");
    await page.close();
  });

  it("follows the creator from a video's page, shows their videos first at home, and unfollows from Following", async () => {
    // Bob streams now, and has one to come without a title; both have watch pages. The last piece
    // is stamped an hour ahead, so the stream stays live however slow the machine is.
    const now = Date.now();
    const stream = (id: string, state: string, title: string, startAt: number | null) =>
      cloud.sql(
        "INSERT INTO broadcasts (id, user_id, org_id, kind, state, title, input, start_at, last_piece_at, destinations, watch, watch_token, created_at) " +
          `VALUES ('${id}', '${bob}', '${org}', 'live', '${state}', '${title}', 'ts', ${startAt ?? "NULL"}, ${Math.floor(now / 1000) + 3600}, '[]', '{}', 'watch-${id}', ${Math.floor(now / 1000)})`,
      );
    stream("a".repeat(32), "live", "Morning assembly", null);
    stream("b".repeat(32), "waiting", "", now + 86_400_000);

    const page = await cloud.signedIn("vic@example.com");
    await page.goto(`${cloud.origin}/library/${org}`);
    await seen(page, "velmora-library-shell h2", "New in Acme School");
    await seen(page, "velmora-library-shell h2", "Streaming now");
    const onAir = page.locator("velmora-library-shell li a").filter({ hasText: "Morning assembly" });
    expect(await onAir.getAttribute("href")).toBe(`${cloud.origin}/w/watch-${"a".repeat(32)}`);
    await seen(page, "velmora-library-shell h2", "Upcoming streams");
    await seen(page, "velmora-library-shell li", "A stream");
    expect(await page.getByRole("heading", { name: "From people you follow" }).count()).toBe(0);
    await page.locator("velmora-library-shell .card").filter({ hasText: "Science fair" }).click();
    await seen(page, "velmora-library-watch h1", "Science fair");
    const follow = page.locator("velmora-library-watch sl-button").filter({ hasText: /^\s*Follow\s*$/ });
    await follow.click();
    await seen(page, "velmora-library-watch sl-button", "Following");
    // It holds: the page after a reload asks the service again.
    await page.reload();
    await seen(page, "velmora-library-watch sl-button", "Following");

    await page.goto(`${cloud.origin}/library/${org}`);
    await seen(page, "velmora-library-shell h2", "From people you follow");
    const followed = await page.locator("velmora-library-shell h2", { hasText: "From people you follow" }).boundingBox();
    const newest = await page.locator("velmora-library-shell h2", { hasText: "New in Acme School" }).boundingBox();
    expect(followed!.y).toBeLessThan(newest!.y);
    await page.screenshot({ path: join(outFolder, "library-home-following.png") });

    // The creator's page: their collections, and what they published.
    await page.goto(`${cloud.origin}/library/${org}/creator/${bob}`);
    await seen(page, "velmora-library-creator h1", "Bob");
    await seen(page, "velmora-library-creator .note", "1 follower · 3 videos");
    await seen(page, "velmora-library-creator li a", "Concerts 2026");
    await seen(page, "velmora-library-creator h2", "From Bob");
    expect((await cardTitles(page.locator("velmora-library-creator .grid"))).sort()).toEqual(["Science fair", "Spring concert", "Winter concert"]);

    await page.locator("velmora-library-shell nav").getByRole("link", { name: "Following" }).click();
    await seen(page, "velmora-library-following li", "Bob");
    await page.getByRole("button", { name: "Unfollow Bob" }).click();
    await seen(page, "velmora-library-following p", "You're not following anyone yet.");
    expect((await cloud.api("GET", `/v1/library/${org}/following`, cloud.tokens["viewer"]!)).body.creators).toEqual([]);
    await page.close();
  });

  it("tells someone signed out what the Library is, skips to the videos by keyboard, and signs out back to that page", async () => {
    const stranger = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await stranger.goto(`${cloud.origin}/library/${org}`);
    await seen(stranger, "velmora-library-shell h1", "The Library");
    const signIn = stranger.locator("velmora-library-shell sl-button").filter({ hasText: "Sign in" });
    expect(await signIn.getAttribute("href")).toBe(`/?next=${encodeURIComponent(`/library/${org}`)}`);
    await stranger.screenshot({ path: join(outFolder, "library-signed-out.png") });
    await stranger.close();

    const page = await cloud.signedIn("vic@example.com");
    await page.goto(`${cloud.origin}/library/${org}`);
    await seen(page, "velmora-library-shell h2", "New in Acme School");
    expect(await page.title()).toBe("Acme School Library · Velmora");
    // Out of sight until the keyboard reaches it; then it takes the focus past the navigation.
    expect(await page.locator("velmora-library-shell a.skip").boundingBox().then((box) => box!.x + box!.width)).toBeLessThan(0);
    await page.keyboard.press("Tab");
    await seen(page, "velmora-library-shell a.skip", "Skip to the videos");
    await page.keyboard.press("Enter");
    expect(await page.evaluate(() => document.querySelector("velmora-library-shell")!.shadowRoot!.activeElement?.id)).toBe("videos");
    await page.screenshot({ path: join(outFolder, "library-home-web.png") });
    await page.locator("velmora-library-shell nav sl-button").filter({ hasText: "Sign out" }).click();
    await seen(page, "velmora-library-shell h1", "The Library");
    await page.close();
  });
});
