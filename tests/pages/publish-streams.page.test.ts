// The Publish screen's streams on the service's own pages, against the real service: a scheduled
// video uploaded and waiting, cancelled from the list; twelve past streams found by name and
// cleaned up by replay size while another window deleted one of them, which is reported.
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser } from "playwright-core";
import { CloudService } from "../servers/cloud-service";
import { launch } from "./browser";

let browser: Browser;
let cloud: CloudService;
let token = "";
const email = "ann@example.com";
const password = "password1";

async function api(method: string, path: string, body?: unknown) {
  const answer = await fetch(`${cloud.origin}${path}`, {
    method,
    headers: { "X-Velmora-Version": "0.1.16", "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: answer.status, headers: answer.headers, body: (await answer.json().catch(() => null)) as Record<string, any> };
}

// A broadcast with a watch page and `bytes` in one piece, its upload ended.
async function stream(body: Record<string, unknown>, bytes: number): Promise<string> {
  const made = await api("POST", "/v1/broadcasts", { ...body, watch: { chatMode: "anyone", access: "anyone" } });
  expect(made.status).toBe(200);
  const id = made.body["broadcast"].id as string;
  const address = await api("POST", `/v1/broadcasts/${id}/pieces`, { seq: 0, bytes });
  expect((await fetch(address.body["url"], { method: "PUT", body: new Uint8Array(bytes) })).status).toBe(200);
  expect((await api("POST", `/v1/broadcasts/${id}/end`, { lastSeq: 0 })).status).toBe(200);
  return id;
}

beforeAll(async () => {
  browser = await launch();
  cloud = await CloudService.start({ web: inject("pagesDir"), config: { broadcasts: { privateRelayHosts: true } } });
  const signUp = await api("POST", "/api/auth/sign-up/email", { name: "Ann", email, password });
  token = signUp.headers.get("set-auth-token")!;
});
afterAll(async () => {
  await browser?.close();
  await cloud?.stop();
});

describe("streams on the Publish screen", () => {
  it("shows a scheduled video and cancels it; finds past streams and cleans up, reporting one deleted elsewhere", async () => {
    const video = await stream({ kind: "video", title: "Easter sermon", startAt: Date.now() + 3 * 3_600_000, durationSeconds: 2 }, 188);
    const past: string[] = [];
    for (let i = 1; i <= 12; i++) past.push(await stream({ kind: "live" }, 1000 * i));

    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(cloud.origin);
    const signedIn = await page.evaluate(
      async ([e, p]) => (await fetch("/api/auth/sign-in/email", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ email: e, password: p }) })).status,
      [email, password],
    );
    expect(signedIn).toBe(200);
    await page.goto(`${cloud.origin}/?signin=done`);
    await page.getByRole("button", { name: "Publish" }).first().click();
    const upcoming = page.locator("velmora-upcoming-streams");
    const item = upcoming.locator(`.item[data-id="${video}"]`);
    await item.getByText("Uploaded and waiting").waitFor({ timeout: 60000 });
    expect(await item.getByText("Easter sermon").isVisible()).toBe(true);
    expect(await item.getByText("Velmora", { exact: true }).isVisible()).toBe(true);
    expect(await upcoming.getByText("Email me about scheduled videos").isVisible()).toBe(true);

    // Past streams: the count, then a search by name puts the match first.
    const pastList = page.locator("velmora-past-streams");
    await pastList.getByText(/^12 streams · /).waitFor({ timeout: 60000 });
    expect((await pastList.locator(".item").count())).toBe(12);
    await upcoming.scrollIntoViewIfNeeded();
    await page.screenshot({ path: "build/e2e-pictures/publish-streams.png" });
    await pastList.locator("sl-input.query input").fill("Live stream");
    expect(await pastList.locator(".item").count()).toBe(12);

    // Clean up the ten largest; another window has just deleted the largest one.
    expect((await api("DELETE", `/v1/broadcasts/${past[11]}/page`)).status).toBe(204);
    await pastList.locator("sl-select.rule").click();
    await page.getByRole("option", { name: "Largest replays" }).click();
    await pastList.getByText("Deleting a stream deletes its replay and chat, and its link stops working.", { exact: false }).waitFor();
    await pastList.getByRole("button", { name: "Delete 10 streams" }).click();
    await pastList.getByText("That stream's page was already deleted.").waitFor({ timeout: 30000 });
    const left = (await api("GET", "/v1/broadcasts/pages")).body["broadcasts"] as unknown[];
    expect(left).toHaveLength(2);
    // The list is read again after a failure: the one deleted elsewhere is gone from it too.
    await pastList.getByText(/^2 streams · /).waitFor({ timeout: 30000 });

    // Edit: a new name and slow mode reach the service.
    await item.getByRole("button", { name: "Edit" }).click();
    const edit = upcoming.locator("sl-dialog").filter({ has: page.locator("sl-input.title") });
    await edit.locator("sl-input.title input").fill("Easter vigil");
    await edit.locator("sl-input.slow input").fill("45");
    await page.screenshot({ path: "build/e2e-pictures/publish-streams-edit.png" });
    await edit.getByRole("button", { name: "Save" }).click();
    await item.getByText("Easter vigil").waitFor({ timeout: 30000 });
    expect((await api("GET", `/v1/broadcasts/${video}`)).body["broadcast"].title).toBe("Easter vigil");
    expect((await api("GET", `/v1/broadcasts/${video}/watch`)).body["slow"]).toBe(45);

    // Cancel the scheduled video from the list.
    await item.getByRole("button", { name: "Cancel" }).click();
    await upcoming.getByRole("button", { name: "Cancel stream" }).click();
    await item.getByText("Cancelled").waitFor({ timeout: 30000 });
    expect((await api("GET", `/v1/broadcasts/${video}`)).body["broadcast"].state).toBe("cancelled");
    await page.close();
  });
});
