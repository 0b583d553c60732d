// The Publish screen's share links on the service's own pages, against the real service: the
// list of a signed-in owner, and a clean-up of five old, unwatched links where the third was
// turned off elsewhere meanwhile: four go off, and the third's failure is shown.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser } from "playwright-core";
import { CloudService } from "../servers/cloud-service";
import { launch } from "./browser";

let browser: Browser;
let cloud: CloudService;
let token = "";
let userId = "";
const email = "ann@example.com";
const password = "password1";
const DAY = 86_400_000;

const sql = (statement: string) =>
  execFileSync("sqlite3", [join(cloud.dataDir, "cloud.sqlite3"), `PRAGMA busy_timeout = 10000; ${statement}`]).toString();

async function api(method: string, path: string, body?: unknown) {
  const answer = await fetch(`${cloud.origin}${path}`, {
    method,
    headers: { "X-Velmora-Version": "0.1.16", "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: answer.status, headers: answer.headers, body: (await answer.json().catch(() => null)) as Record<string, unknown> };
}

// A manifest in the account's storage as the service keeps objects, and a link to it.
async function link(title: string): Promise<string> {
  const id = randomBytes(16).toString("hex");
  const bytes = Buffer.from(JSON.stringify({ version: 1, kind: "video", title, media: [] }));
  mkdirSync(join(cloud.dataDir, "objects", id.slice(0, 2)), { recursive: true });
  writeFileSync(join(cloud.dataDir, "objects", id.slice(0, 2), id), bytes);
  sql(
    "INSERT INTO objects (id, user_id, org_id, object_key, size, content_type, copy_of, created_at) " +
      `VALUES ('${id}', '${userId}', '', 'shared/${id}/manifest.json', ${bytes.length}, 'application/json', '', ${Date.now()})`,
  );
  const made = await api("POST", "/v1/links", { manifestObjectId: id, title });
  expect(made.status).toBe(200);
  return made.body["token"] as string;
}

beforeAll(async () => {
  browser = await launch();
  cloud = await CloudService.start({ web: inject("pagesDir") });
  const signUp = await api("POST", "/api/auth/sign-up/email", { name: "Ann", email, password });
  token = signUp.headers.get("set-auth-token")!;
  await api("POST", "/api/auth/email-otp/send-verification-otp", { email, type: "email-verification" });
  const mail = await cloud.waitForMail(email, "email-verification");
  expect((await api("POST", "/api/auth/email-otp/verify-email", { email, otp: mail.code })).status).toBe(200);
  userId = ((await api("GET", "/v1/me")).body["user"] as { userId: string }).userId;
});
afterAll(async () => {
  await browser?.close();
  await cloud?.stop();
});

describe("share links on the Publish screen", () => {
  it("cleans up five unwatched links, showing the one turned off elsewhere", async () => {
    const tokens: string[] = [];
    for (const n of [1, 2, 3, 4, 5]) tokens.push(await link(`Old talk ${n}`));
    sql(`UPDATE links SET created_at = ${Date.now() - 100 * DAY} WHERE user_id = '${userId}'`);
    sql(`UPDATE links SET last_viewed_at = ${Date.now() - 95 * DAY} WHERE token = '${tokens[0]}'`);

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(cloud.origin);
    // The pages' session is the service's cookie, set by signing in from the page.
    const signedIn = await page.evaluate(
      async ([e, p]) => (await fetch("/api/auth/sign-in/email", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ email: e, password: p }) })).status,
      [email, password],
    );
    expect(signedIn).toBe(200);
    // As the sign-in landing does: the page then asks the service who is signed in.
    await page.goto(`${cloud.origin}/?signin=done`);
    await page.getByRole("button", { name: "Publish" }).first().click();
    const screen = page.locator("velmora-publish-screen");
    await screen.getByText("5 links").waitFor({ timeout: 60000 });
    expect(await screen.getByText("Old talk 3").isVisible()).toBe(true);

    // Turned off elsewhere while the screen shows it.
    expect((await api("DELETE", `/v1/links/${tokens[2]}`)).status).toBe(200);

    await screen.getByRole("button", { name: "Clean up" }).click();
    const dialog = screen.locator("velmora-clean-up-dialog");
    await dialog.getByText("Old talk 5").waitFor({ timeout: 30000 });
    expect(await dialog.getByText("never watched").count()).toBe(4);
    await dialog.getByRole("button", { name: "Turn off 5 links" }).click();
    await dialog.getByText("This link isn't available. It may have been turned off.").waitFor({ timeout: 30000 });
    const listed = (await api("GET", "/v1/links")).body["links"] as { token: string; revokedAt: number | null }[];
    expect(listed.filter((l) => l.revokedAt !== null).length).toBe(5);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await screen.getByText("0 links").waitFor({ timeout: 30000 });
    await page.close();
  });
});
