// The Video Library's watch page and settings in Chromium, on the pages velmora-cloud serves
// under "/library": a viewer comments, replies and reports; likes and bookmarks survive a reload;
// the admin arranges categories (a grandchild shows nowhere), settles the report by removing the
// video, and turns comments off for the whole Library.
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch, outFolder } from "./browser";
import { LibraryCloud, seen } from "./library-cloud";

let browser: Browser;
let cloud: LibraryCloud;
let org = "";
let item = "";

beforeAll(async () => {
  browser = await launch();
  cloud = await LibraryCloud.start(browser, inject("pagesDir"));
  org = await cloud.acmeSchool(true);
  const published = await cloud.api("POST", `/v1/library/${org}/items`, cloud.tokens["member"]!, { linkToken: await cloud.videoLink("Spring concert"), description: "The whole evening" });
  expect(published.status).toBe(200);
  item = published.body.id;
});

afterAll(async () => {
  await browser?.close();
  await cloud?.stop();
});

describe("the Library's watch page and settings", () => {
  it("lets a viewer comment, reply and report, and keeps their like and bookmark over a reload", async () => {
    const page = await cloud.signedIn("vic@example.com");
    await page.goto(`${cloud.origin}/library/${org}/watch/${item}`);
    await seen(page, "velmora-library-shell h1", "Spring concert");

    const form = page.locator("velmora-library-comments section > form");
    await form.locator("sl-textarea textarea").fill("Lovely evening");
    await form.getByRole("button", { name: "Add a comment" }).click();
    const comment = await seen(page, "velmora-library-comments .comment", "Lovely evening");
    expect(comment.width).toBeGreaterThan(200);
    // Links are refused with the service's sentence, and nothing is added.
    await form.locator("sl-textarea textarea").fill("More at https://example.com");
    await form.getByRole("button", { name: "Add a comment" }).click();
    await seen(page, "velmora-library-comments .error", "Links aren't allowed in comments.");
    await form.locator("sl-textarea textarea").fill("");

    await page.locator("velmora-library-comments .comment").filter({ hasText: "Lovely evening" }).getByRole("button", { name: "Reply" }).click();
    await seen(page, "velmora-library-comments section > form", "Reply to Vic");
    await form.locator("sl-textarea textarea").fill("And the encore");
    await form.getByRole("button", { name: "Add a comment" }).click();
    const reply = await seen(page, "velmora-library-comments .replies .comment", "And the encore");
    expect(reply.x).toBeGreaterThan(comment.x); // set in under its thread

    await page.getByRole("button", { name: "Like · 0" }).click();
    await page.getByRole("button", { name: "Liked · 1" }).waitFor();
    await page.getByRole("button", { name: "Bookmark", exact: true }).click();
    await page.getByRole("button", { name: "Bookmarked" }).waitFor();

    await page.locator("velmora-library-shell").getByRole("button", { name: "Report this video" }).click();
    const report = page.locator("velmora-library-report").filter({ has: page.locator("sl-dialog[open]") });
    await report.locator("sl-radio").filter({ hasText: "It's my work, used without permission" }).click();
    await report.locator("sl-textarea textarea").fill("I filmed this");
    await report.getByRole("button", { name: "Send report" }).click();
    await seen(page, "velmora-library-report .success", "Thanks. Your report was sent.");
    await report.locator("sl-button").filter({ hasText: "Close" }).click();

    await page.screenshot({ path: join(outFolder, "library-watch.png"), fullPage: true });
    await page.reload();
    await seen(page, "velmora-library-shell h1", "Spring concert");
    await page.getByRole("button", { name: "Liked · 1" }).waitFor({ timeout: 30000 });
    await page.getByRole("button", { name: "Bookmarked" }).waitFor();
    await seen(page, "velmora-library-comments .comment", "And the encore");
    // A viewer neither removes the video nor moderates comments.
    expect(await page.getByRole("button", { name: "Remove from Library" }).count()).toBe(0);
    expect(await page.locator("velmora-library-comments").getByRole("button", { name: "Hide" }).count()).toBe(0);
    await page.close();
  });

  it("lets the admin arrange categories, settle the report by removing the video and turn comments off", async () => {
    const page = await cloud.signedIn("ann@example.com");
    await page.goto(`${cloud.origin}/library/${org}/settings`);
    await seen(page, "velmora-library-settings h1", "Library settings");
    const settings = page.locator("velmora-library-settings");
    await seen(page, "velmora-library-settings .report", "I filmed this");
    expect(await settings.locator(".report").first().textContent()).toContain("It's my work, used without permission");

    for (const [name, inside] of [["Concerts", ""], ["Talks", ""], ["Encores", "Concerts"]] as const) {
      await settings.locator("sl-input[label='New category'] input").fill(name);
      if (inside) {
        await settings.locator("sl-select[label='Inside']").click();
        await settings.locator("sl-option").filter({ hasText: inside }).click();
      }
      await settings.getByRole("button", { name: "Add category" }).click();
      await seen(page, "velmora-library-settings .success", `“${name}” added.`);
    }
    // A child of a child can't be made here; one placed in the records shows nowhere.
    const encores = (await cloud.api("GET", `/v1/library/${org}/categories`, cloud.tokens["admin"]!)).body.categories.find((c: { name: string }) => c.name === "Encores");
    cloud.sql(`INSERT INTO library_categories (id, org_id, name, parent_id, position) VALUES ('deep1', '${org}', 'Too deep', '${encores.id}', 99)`);
    await page.reload();
    await seen(page, "velmora-library-settings .item", "Move Encores up");
    const names = await settings.locator(".item sl-input").evaluateAll((inputs) => inputs.map((i) => (i as HTMLInputElement).value));
    expect(names).toEqual(["Concerts", "Encores", "Talks"]);
    await page.screenshot({ path: join(outFolder, "library-settings.png"), fullPage: true });
    await settings.getByRole("button", { name: "Move Talks up" }).click();
    await expect.poll(() => settings.locator(".item sl-input").evaluateAll((inputs) => inputs.map((i) => (i as HTMLInputElement).value)), { timeout: 30000 }).toEqual(["Talks", "Concerts", "Encores"]);

    await settings.locator(".report").filter({ hasText: "I filmed this" }).getByRole("button", { name: "Remove the video" }).click();
    await seen(page, "velmora-library-settings p.note", "No reports. When someone reports a video or a comment, it's listed here.");
    expect((await cloud.api("GET", `/v1/library/${org}/items/${item}`, cloud.tokens["admin"]!)).status).toBe(404);

    await seen(page, "velmora-library-settings sl-switch", "Allow comments in Acme School");
    await settings.locator("sl-switch .switch__control").click();
    await seen(page, "velmora-library-settings .success", "Saved.");
    expect((await cloud.api("GET", `/v1/library/${org}/settings`, cloud.tokens["admin"]!)).body.comments).toBe(false);
    const other = await cloud.api("POST", `/v1/library/${org}/items`, cloud.tokens["member"]!, { linkToken: await cloud.videoLink("Autumn concert") });
    await page.goto(`${cloud.origin}/library/${org}/watch/${other.body.id}`);
    await seen(page, "velmora-library-comments p.note", "Comments are off for this video.");
    await page.close();
  });
});
