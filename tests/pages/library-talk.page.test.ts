// The Video Library's watch page and settings in Chromium, on the pages velmora-cloud serves
// under "/library": a viewer comments, replies and reports; likes and bookmarks survive a reload;
// the admin arranges categories (a grandchild shows nowhere), settles the report by removing the
// video, and turns comments off for the whole Library.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { CloudService } from "../servers/cloud-service";
import { launch, outFolder } from "./browser";

let browser: Browser;
let cloud: CloudService;
const password = "correct horse battery";
const program = { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" };
const tokens: Record<string, string> = {};
let org = "";
let item = "";

async function api(method: string, path: string, token: string | null, body?: unknown) {
  const answer = await fetch(cloud.origin + path, {
    method,
    headers: token ? { ...program, Authorization: `Bearer ${token}` } : program,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  return { status: answer.status, body: (answer.status === 204 ? null : await answer.json().catch(() => null)) as any, headers: answer.headers };
}

const sql = (text: string) => execFileSync("sqlite3", [join(cloud.dataDir, "cloud.sqlite3"), `PRAGMA busy_timeout = 10000; ${text}`]);

async function account(name: string, email: string): Promise<string> {
  const made = await api("POST", "/api/auth/sign-up/email", null, { name, email, password });
  expect(made.status).toBe(200);
  const token = made.headers.get("set-auth-token")!;
  await api("POST", "/api/auth/email-otp/send-verification-otp", null, { email, type: "email-verification" });
  const code = (await cloud.waitForMail(email, "email-verification")).code;
  expect((await api("POST", "/api/auth/email-otp/verify-email", null, { email, otp: code })).status).toBe(200);
  expect((await api("POST", "/v1/me/policy", token)).status).toBe(200);
  return token;
}

/** A share link of the member's for a video manifest placed in their storage. */
async function videoLink(title: string): Promise<string> {
  const userId = (await api("GET", "/v1/me", tokens["member"]!)).body.user.userId as string;
  const id = randomBytes(16).toString("hex");
  const bytes = Buffer.from(JSON.stringify({ version: 1, kind: "video", title, media: [] }));
  mkdirSync(join(cloud.dataDir, "objects", id.slice(0, 2)), { recursive: true });
  writeFileSync(join(cloud.dataDir, "objects", id.slice(0, 2), id), bytes);
  sql(
    "INSERT INTO objects (id, user_id, org_id, object_key, size, content_type, copy_of, created_at) " +
      `VALUES ('${id}', '${userId}', '', 'shared/${id}/manifest.json', ${bytes.length}, 'application/json', '', ${Date.now()})`,
  );
  const made = await api("POST", "/v1/links", tokens["member"]!, { manifestObjectId: id, title });
  expect(made.status).toBe(200);
  return made.body.token as string;
}

/** A page signed in with the service's cookie, as the web pages are. */
async function signedIn(email: string): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(cloud.origin);
  const status = await page.evaluate(
    async ([e, p]) => (await fetch("/api/auth/sign-in/email", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ email: e, password: p }) })).status,
    [email, password],
  );
  expect(status).toBe(200);
  return page;
}

/** The element's on-screen box; it must be really there, not just in the document. */
async function seen(page: Page, selector: string, text: string) {
  const at = page.locator(selector).filter({ hasText: text }).first();
  await at.waitFor({ state: "visible", timeout: 30000 });
  const box = (await at.boundingBox())!;
  expect(box.width).toBeGreaterThan(0);
  expect(box.height).toBeGreaterThan(0);
  return box;
}

beforeAll(async () => {
  browser = await launch();
  cloud = await CloudService.start({ web: inject("pagesDir"), config: { admins: ["op@example.com"] } });
  tokens["op"] = await account("Olive", "op@example.com");
  tokens["admin"] = await account("Ann", "ann@example.com");
  tokens["member"] = await account("Bob", "bob@example.com");
  tokens["viewer"] = await account("Vic", "vic@example.com");
  const made = await api("POST", "/v1/admin/orgs", tokens["op"], { name: "Acme School", adminEmail: "ann@example.com" });
  expect(made.status).toBe(200);
  org = made.body.id;
  for (const [who, role] of [["member", "member"], ["viewer", "viewer"]] as const) {
    const code = (await api("POST", `/v1/orgs/${org}/invites`, tokens["admin"]!, { role })).body.code;
    expect((await api("POST", "/v1/orgs/join", tokens[who]!, { code })).status).toBe(200);
  }
  const published = await api("POST", `/v1/library/${org}/items`, tokens["member"]!, { linkToken: await videoLink("Spring concert"), description: "The whole evening" });
  expect(published.status).toBe(200);
  item = published.body.id;
});

afterAll(async () => {
  await browser?.close();
  await cloud?.stop();
});

describe("the Library's watch page and settings", () => {
  it("lets a viewer comment, reply and report, and keeps their like and bookmark over a reload", async () => {
    const page = await signedIn("vic@example.com");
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
    const page = await signedIn("ann@example.com");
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
    const encores = (await api("GET", `/v1/library/${org}/categories`, tokens["admin"]!)).body.categories.find((c: { name: string }) => c.name === "Encores");
    sql(`INSERT INTO library_categories (id, org_id, name, parent_id, position) VALUES ('deep1', '${org}', 'Too deep', '${encores.id}', 99)`);
    await page.reload();
    await seen(page, "velmora-library-settings .item", "Move Encores up");
    const names = await settings.locator(".item sl-input").evaluateAll((inputs) => inputs.map((i) => (i as HTMLInputElement).value));
    expect(names).toEqual(["Concerts", "Encores", "Talks"]);
    await page.screenshot({ path: join(outFolder, "library-settings.png"), fullPage: true });
    await settings.getByRole("button", { name: "Move Talks up" }).click();
    await expect.poll(() => settings.locator(".item sl-input").evaluateAll((inputs) => inputs.map((i) => (i as HTMLInputElement).value)), { timeout: 30000 }).toEqual(["Talks", "Concerts", "Encores"]);

    await settings.locator(".report").filter({ hasText: "I filmed this" }).getByRole("button", { name: "Remove the video" }).click();
    await seen(page, "velmora-library-settings p.note", "No reports. When someone reports a video or a comment, it's listed here.");
    expect((await api("GET", `/v1/library/${org}/items/${item}`, tokens["admin"]!)).status).toBe(404);

    await seen(page, "velmora-library-settings sl-switch", "Allow comments in Acme School");
    await settings.locator("sl-switch .switch__control").click();
    await seen(page, "velmora-library-settings .success", "Saved.");
    expect((await api("GET", `/v1/library/${org}/settings`, tokens["admin"]!)).body.comments).toBe(false);
    const other = await api("POST", `/v1/library/${org}/items`, tokens["member"]!, { linkToken: await videoLink("Autumn concert") });
    await page.goto(`${cloud.origin}/library/${org}/watch/${other.body.id}`);
    await seen(page, "velmora-library-comments p.note", "Comments are off for this video.");
    await page.close();
  });
});
