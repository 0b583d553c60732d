// Project links against the real service: one live link per project (a second POST answers
// "link_exists" with the link's token), new versions under new addresses while a replaced one's
// media stay served for viewers partway through, the objects lookup, viewers' answers with their
// cap and the owner's summaries of views and answers.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { CloudService } from "../servers/cloud-service";

let cloud: CloudService;
let web: string;
const tokens: Record<string, string> = {};
const userIds: Record<string, string> = {};
type Who = "ann" | "bo" | "nobody";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
async function call(who: Who, method: string, path: string, body?: unknown): Promise<{ status: number; body: any }> {
  const answer = await fetch(path.startsWith("http") ? path : `${cloud.origin}${path}`, {
    method,
    headers: { "X-Velmora-Version": "0.1.16", "Content-Type": "application/json", ...(who === "nobody" ? {} : { Authorization: `Bearer ${tokens[who]}` }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = method === "HEAD" ? "" : await answer.text();
  return { status: answer.status, body: text && text.startsWith("{") ? JSON.parse(text) : text };
}

function sql(statement: string) {
  // The pragma prints its value first.
  return execFileSync("sqlite3", [join(cloud.dataDir, "cloud.sqlite3"), `PRAGMA busy_timeout = 10000; ${statement}`]).toString().split("\n").slice(1).join("\n");
}

// An object in the account's storage as the service keeps one.
async function store(who: Who, key: string, bytes: Buffer, contentType: string): Promise<string> {
  userIds[who] ??= (await call(who, "GET", "/v1/me")).body.user.userId;
  const id = randomBytes(16).toString("hex");
  const folder = join(cloud.dataDir, "objects", id.slice(0, 2));
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, id), bytes);
  const q = (text: string) => `'${text.replaceAll("'", "''")}'`;
  sql(
    "INSERT INTO objects (id, user_id, org_id, object_key, size, content_type, copy_of, created_at) " +
      `VALUES (${q(id)}, ${q(userIds[who]!)}, '', ${q(key)}, ${bytes.length}, ${q(contentType)}, '', ${Date.now()})`,
  );
  return id;
}

async function manifest(who: Who, version: number, keepAnswers = true): Promise<string> {
  const section = `p/proj-1/sec${version}-720.mp4`;
  await store(who, section, Buffer.alloc(2000, version), "video/mp4");
  const text = JSON.stringify({ version: 1, kind: "project", title: "Quiz", media: [section], project: { flow: { viewer: { keepAnswers } } } });
  return store(who, `p/proj-1/manifest-${version}.json`, Buffer.from(text), "application/json");
}

async function signUp(name: string, email: string) {
  const answer = await fetch(`${cloud.origin}/api/auth/sign-up/email`, {
    method: "POST",
    headers: { "X-Velmora-Version": "0.1.16", "Content-Type": "application/json" },
    body: JSON.stringify({ name, email, password: "password1" }),
  });
  expect(answer.status).toBe(200);
  await call("nobody", "POST", "/api/auth/email-otp/send-verification-otp", { email, type: "email-verification" });
  const mail = await cloud.waitForMail(email, "email-verification");
  expect((await call("nobody", "POST", "/api/auth/email-otp/verify-email", { email, otp: mail.code })).status).toBe(200);
  return answer.headers.get("set-auth-token")!;
}

beforeAll(async () => {
  web = mkdtempSync(join(tmpdir(), "velmora-project-links-web-"));
  writeFileSync(join(web, "index.html"), "<!doctype html><html><body>viewer</body></html>");
  cloud = await CloudService.start({ web });
  tokens.ann = await signUp("Ann", "ann@example.com");
  tokens.bo = await signUp("Bo", "bo@example.com");
});

afterAll(async () => {
  await cloud?.stop();
  if (web) rmSync(web, { recursive: true, force: true });
});

describe("project links", () => {
  test("one live link per project; a second device's POST gets the token to update; versions move to new addresses", async () => {
    const first = await manifest("ann", 1);
    const made = await call("ann", "POST", "/v1/links", { manifestObjectId: first, title: "Quiz", projectId: "proj-1" });
    expect(made.status).toBe(200);
    expect(made.body).toMatchObject({ projectId: "proj-1", revision: 1 });
    expect(made.body.manifestUrl).toBe(`${cloud.origin}/v1/links/${made.body.token}/revisions/1/manifest`);

    const again = await call("ann", "POST", "/v1/links", { manifestObjectId: first, title: "Quiz", projectId: "proj-1" });
    expect([again.status, again.body.error, again.body.token]).toEqual([409, "link_exists", made.body.token]);
    expect((await call("ann", "POST", "/v1/links", { manifestObjectId: first, projectId: "has space" })).status).toBe(400);
    const listed = await call("ann", "GET", "/v1/links?projectId=proj-1");
    expect(listed.body.links.map((l: { token: string }) => l.token)).toEqual([made.body.token]);
    expect((await call("ann", "GET", "/v1/links?projectId=other")).body.links).toEqual([]);

    const oldMedia = made.body.mediaBaseUrl + "p/proj-1/sec1-720.mp4";
    expect((await call("nobody", "GET", oldMedia)).status).toBe(200);
    const second = await manifest("ann", 2);
    expect((await call("bo", "PUT", `/v1/links/${made.body.token}`, { manifestObjectId: second, title: "Quiz 2" })).status).toBe(404);
    const updated = await call("ann", "PUT", `/v1/links/${made.body.token}`, { manifestObjectId: second, title: "Quiz 2" });
    expect(updated.body).toMatchObject({ revision: 2, title: "Quiz 2" });
    expect((await call("nobody", "HEAD", made.body.manifestUrl)).status).toBe(410);
    expect((await call("nobody", "GET", updated.body.manifestUrl)).body.media).toEqual(["p/proj-1/sec2-720.mp4"]);
    // A viewer partway through revision 1 still gets its pieces, but not the new version's.
    expect((await call("nobody", "GET", oldMedia)).status).toBe(200);
    expect((await call("nobody", "GET", made.body.mediaBaseUrl + "p/proj-1/sec2-720.mp4")).status).toBe(404);
    expect((await call("nobody", "GET", updated.body.mediaBaseUrl + "p/proj-1/sec2-720.mp4")).status).toBe(200);
    sql(`UPDATE link_revisions SET replaced_at = replaced_at - 86400001 WHERE token = '${made.body.token}'`);
    expect((await call("nobody", "GET", oldMedia)).status).toBe(410);

    // Once the link is off, the project may get a new one.
    expect((await call("ann", "DELETE", `/v1/links/${made.body.token}`)).status).toBe(200);
    const twice = await call("ann", "DELETE", `/v1/links/${made.body.token}`);
    expect([twice.status, twice.body.message]).toEqual([404, "This link isn't available. It may have been turned off."]);
    expect((await call("ann", "POST", "/v1/links", { manifestObjectId: second, projectId: "proj-1" })).status).toBe(200);
  });

  test("the lookup answers which names the caller's storage holds", async () => {
    await store("ann", "p/look/a.mp4", Buffer.from("a"), "video/mp4");
    await store("bo", "p/look/b.mp4", Buffer.from("b"), "video/mp4");
    const answer = await call("ann", "POST", "/v1/objects/lookup", { names: ["p/look/a.mp4", "p/look/b.mp4", 7] });
    expect(answer.body).toEqual({ folder: "", stored: ["p/look/a.mp4"] });
    expect((await call("ann", "POST", "/v1/objects/lookup", { names: Array(1001).fill("x") })).status).toBe(400);
    expect((await call("nobody", "POST", "/v1/objects/lookup", { names: [] })).status).toBe(401);
  });
});

describe("answers and views", () => {
  test("viewers' answers come back to the owner only, page by page, and stop at the cap", async () => {
    const link = (await call("ann", "POST", "/v1/links", { manifestObjectId: await manifest("ann", 3), projectId: "quiz-2" })).body;
    const viewer = "a".repeat(32);
    for (const step of ["q1", "q2", "$end"]) {
      const sent = await call("nobody", "POST", `/v1/links/${link.token}/answers`, { viewerId: viewer, revision: 1, stepId: step, value: { outcome: "correct", runId: "r" } });
      expect(sent.status).toBe(200);
    }
    expect((await call("nobody", "POST", `/v1/links/${link.token}/answers`, { stepId: "q1", value: "text" })).status).toBe(400);
    expect((await call("bo", "GET", `/v1/links/${link.token}/answers`)).status).toBe(404);
    expect((await call("nobody", "GET", `/v1/links/${link.token}/answers`)).status).toBe(401);
    const page = await call("ann", "GET", `/v1/links/${link.token}/answers?limit=2`);
    expect(page.body.answers.map((a: { stepId: string }) => a.stepId)).toEqual(["q1", "q2"]);
    expect([page.body.perViewer, page.body.answers[0].viewerId, page.body.answers[0].value]).toEqual([true, viewer, { outcome: "correct", runId: "r" }]);
    const rest = await call("ann", "GET", `/v1/links/${link.token}/answers?limit=2&after=${encodeURIComponent(page.body.next)}`);
    expect([rest.body.answers.map((a: { stepId: string }) => a.stepId), rest.body.next]).toEqual([["$end"], null]);

    // Fill the link to one below its cap: the next answer is kept, the one after refused.
    sql(
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 19996) ` +
        `INSERT INTO link_answers (id, token, viewer_id, step_id, revision, value, created_at, seq) ` +
        `SELECT 'fill' || i, '${link.token}', NULL, 'q1', 1, '{}', 1, 100 + i FROM n`,
    );
    expect((await call("nobody", "POST", `/v1/links/${link.token}/answers`, { stepId: "q1", value: {} })).status).toBe(200);
    const refused = await call("nobody", "POST", `/v1/links/${link.token}/answers`, { stepId: "q1", value: {} });
    expect([refused.status, refused.body.error]).toEqual([409, "answers_full"]);
    expect(sql(`SELECT COUNT(*) FROM link_answers WHERE token = '${link.token}'`).trim()).toBe("20000");
  });

  test("the views summary: days, drop-off from the stretches, sources, devices, steps and each viewer", async () => {
    const link = (await call("ann", "POST", "/v1/links", { manifestObjectId: await manifest("ann", 4), projectId: "quiz-3" })).body;
    const viewer = "b".repeat(32);
    // Stretches 0–2 (0 to 15 s) and 0 only: bits read least-significant first.
    for (const [stretches, device, source] of [[Buffer.from([0b111]), "phone", "link"], [Buffer.from([0b1]), "computer", "embed"]] as const) {
      const started = await call("nobody", "POST", `/v1/links/${link.token}/views`, { kind: "project", source, device, viewerId: viewer, name: "Dee", site: source === "embed" ? "https://school.test" : undefined });
      expect(started.status).toBe(200);
      const put = await call("nobody", "PUT", `/v1/links/${link.token}/views/${started.body.id}`, { watched: 12, furthest: 14, stretches: stretches.toString("base64"), steps: ["s1", "q1"] });
      expect(put.status).toBe(204);
    }
    expect((await call("bo", "GET", `/v1/links/${link.token}/views`)).status).toBe(404);
    expect((await call("ann", "GET", `/v1/links/${link.token}/views?days=12`)).status).toBe(400);
    const stats = (await call("ann", "GET", `/v1/links/${link.token}/views?days=7`)).body;
    expect(stats).toMatchObject({
      views: 2, viewers: 1, watchedSeconds: 24, perViewer: true, truncated: false,
      dropOff: [{ at: 0, share: 1 }, { at: 5, share: 0.5 }, { at: 10, share: 0.5 }],
      sources: { link: 1, embed: 1 }, devices: { phone: 1, computer: 1 },
      sites: [{ site: "https://school.test", views: 1 }], steps: [{ stepId: "q1", views: 2 }, { stepId: "s1", views: 2 }],
    });
    expect(stats.byDay).toHaveLength(7);
    expect(stats.byDay.at(-1).views).toBe(2);
    expect(stats.people).toEqual([expect.objectContaining({ viewerId: viewer, name: "Dee", views: 2, watched: 24 })]);
  });
});
