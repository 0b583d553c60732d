// Share links over HTTP against the real service: who may read a link's manifest, media and
// comments (anyone-links, invited-only links with passes, access codes, e-mailed codes), turned-off
// links, calls only the owner may make, the comment form's traps, viewing records and the page
// policy that decides which sites may frame the viewer pages.
import { execFileSync } from "node:child_process";
import { createHmac, randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { CloudService } from "../servers/cloud-service";

let cloud: CloudService;
let web: string;
const app = { "X-Velmora-Version": "0.1.16", "Content-Type": "application/json" };
const tokens: Record<string, string> = {};

type Who = "ann" | "bo" | "carl" | "op" | "viewAs" | "nobody";

async function call(who: Who, method: string, path: string, body?: unknown, headers: Record<string, string> = {}) {
  const auth: Record<string, string> = who === "nobody" ? {} : { Authorization: `Bearer ${tokens[who]}` };
  return fetch(`${cloud.origin}${path}`, {
    method,
    headers: { ...app, ...auth, ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Answer = { status: number; body: any };

async function json(who: Who, method: string, path: string, body?: unknown): Promise<Answer> {
  const answer = await call(who, method, path, body);
  const text = await answer.text();
  return { status: answer.status, body: text ? JSON.parse(text) : null };
}

async function signUp(name: string, email: string, verify: boolean) {
  const answer = await call("nobody", "POST", "/api/auth/sign-up/email", { name, email, password: "password1" });
  expect(answer.status).toBe(200);
  const token = answer.headers.get("set-auth-token")!;
  if (verify) {
    await call("nobody", "POST", "/api/auth/email-otp/send-verification-otp", { email, type: "email-verification" });
    const mail = await cloud.waitForMail(email, "email-verification");
    expect((await call("nobody", "POST", "/api/auth/email-otp/verify-email", { email, otp: mail.code })).status).toBe(200);
  }
  return token;
}

// Puts an object into the account's storage the way the service keeps one: its bytes in the
// objects folder under its id, its record in the service's database.
const userIds: Record<string, string> = {};
async function store(who: Who, key: string, bytes: Buffer, contentType: string): Promise<{ id: string; key: string }> {
  userIds[who] ??= (await json(who, "GET", "/v1/me")).body.user.userId;
  const id = randomBytes(16).toString("hex");
  const folder = join(cloud.dataDir, "objects", id.slice(0, 2));
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, id), bytes);
  const quote = (text: string) => `'${text.replaceAll("'", "''")}'`;
  execFileSync("sqlite3", [
    join(cloud.dataDir, "cloud.sqlite3"),
    "PRAGMA busy_timeout = 10000; INSERT INTO objects (id, user_id, org_id, object_key, size, content_type, copy_of, created_at) " +
      `VALUES (${quote(id)}, ${quote(userIds[who]!)}, '', ${quote(key)}, ${bytes.length}, ${quote(contentType)}, '', ${Date.now()})`,
  ]);
  return { id, key };
}

const video = Buffer.from(Array.from({ length: 300_000 }, (_, i) => (i * 7 + (i >> 8)) & 255));
let manifestId = "";

async function share(title = "Field trip"): Promise<{ token: string; manifestUrl: string; mediaBaseUrl: string; url: string }> {
  const answer = await json("ann", "POST", "/v1/links", { manifestObjectId: manifestId, title });
  expect(answer.status, JSON.stringify(answer.body)).toBe(200);
  return answer.body;
}

const mediaUrl = (link: { mediaBaseUrl: string }, key: string) => link.mediaBaseUrl + key.split("/").map(encodeURIComponent).join("/");
const withPass = (url: string, pass: string | null, token: string, media: boolean) =>
  pass === null ? url : `${url}${url.includes("?") ? "&" : "?"}p=${encodeURIComponent(pass)}${media ? `&l=${token}` : ""}`;

// A pass signed with the service's own key, for expiry times a test can't wait for.
function signedPass(token: string, expiry: number) {
  const key = Buffer.from(readFileSync(join(cloud.dataDir, "service.key"), "utf8").trim(), "hex");
  return `${expiry}.${createHmac("sha256", key).update(`link-pass\n${token}\n${expiry}`).digest("hex")}`;
}

beforeAll(async () => {
  web = mkdtempSync(join(tmpdir(), "velmora-links-web-"));
  writeFileSync(join(web, "index.html"), "<!doctype html><html><body>viewer</body></html>");
  cloud = await CloudService.start({ web, config: { admins: ["op@example.com"] } });
  tokens.ann = await signUp("Ann", "ann@example.com", true);
  tokens.bo = await signUp("Bo", "bo@example.com", true);
  tokens.carl = await signUp("Carl", "carl@example.com", true);
  tokens.op = await signUp("Op", "op@example.com", true);
  const me = await json("ann", "GET", "/v1/me");
  const impersonated = await json("op", "POST", `/v1/admin/users/${me.body.user.userId}/impersonate`);
  tokens.viewAs = impersonated.body.token;

  await store("ann", "shared/u1/video.mp4", video, "video/mp4");
  await store("ann", "shared/u1/private notes.txt", Buffer.from("not for viewers"), "text/plain");
  const manifest = {
    version: 1,
    kind: "video",
    title: "Field trip",
    media: ["shared/u1/video.mp4"],
    video: { key: "shared/u1/video.mp4", contentType: "video/mp4", size: video.length },
  };
  manifestId = (await store("ann", "shared/u1/manifest.json", Buffer.from(JSON.stringify(manifest)), "application/json")).id;
});

afterAll(async () => {
  await cloud?.stop();
  if (web) rmSync(web, { recursive: true, force: true });
});

describe("making and reading a link", () => {
  test("a new link: a long random token, the owner's record, and a public view without owner data", async () => {
    const link = await share();
    expect(link.token).toMatch(/^[A-Za-z0-9_-]{22,64}$/);
    expect(link.url).toBe(`${cloud.origin}/s/${link.token}`);
    expect(link).toMatchObject({
      title: "Field trip",
      access: "anyone",
      commentsOn: true,
      emailComments: false,
      embedSites: [],
      embedOnly: false,
      revision: 1,
      views: 0,
      lastViewedAt: null,
      revokedAt: null,
    });
    expect(typeof (link as unknown as { createdAt: number }).createdAt).toBe("number");
    expect((await share()).token).not.toBe(link.token);

    const seen = await json("nobody", "GET", `/v1/links/${link.token}`);
    expect(seen.status).toBe(200);
    expect(seen.body).toMatchObject({ token: link.token, url: link.url, manifestUrl: link.manifestUrl, mediaBaseUrl: link.mediaBaseUrl });
    const text = JSON.stringify(seen.body);
    expect(text).not.toContain(manifestId);
    expect(text).not.toContain("ann@example.com");
    expect(seen.body).not.toHaveProperty("views");
    expect(seen.body).not.toHaveProperty("emailComments");

    const list = await json("ann", "GET", "/v1/links");
    expect(list.body.links.map((l: { token: string }) => l.token)).toContain(link.token);
    expect((await json("bo", "GET", "/v1/links")).body.links).toEqual([]);
  });

  test.each([
    ["someone else's object", "bo", (): string => manifestId, 403],
    ["an unknown object", "ann", (): string => "0".repeat(32), 404],
    ["no object", "ann", (): string => "", 400],
    ["nobody signed in", "nobody", (): string => manifestId, 401],
    ["an operator viewing as the owner", "viewAs", (): string => manifestId, 403],
  ] as const)("a link can't be made for %s", async (_, who, id, status) => {
    expect((await json(who, "POST", "/v1/links", { manifestObjectId: id(), title: "x" })).status).toBe(status);
  });

  test("the manifest and the media it lists, with byte ranges; nothing it doesn't list", async () => {
    const link = await share();
    const manifest = await fetch(link.manifestUrl);
    expect(manifest.status).toBe(200);
    expect((await manifest.json()).media).toEqual(["shared/u1/video.mp4"]);

    const whole = await fetch(mediaUrl(link, "shared/u1/video.mp4"));
    expect(whole.status).toBe(200);
    expect(whole.headers.get("content-type")).toBe("video/mp4");
    expect(Buffer.from(await whole.arrayBuffer()).equals(video)).toBe(true);

    const part = await fetch(mediaUrl(link, "shared/u1/video.mp4"), { headers: { Range: "bytes=1000-1999" } });
    expect(part.status).toBe(206);
    expect(part.headers.get("content-range")).toBe(`bytes 1000-1999/${video.length}`);
    expect(Buffer.from(await part.arrayBuffer()).equals(video.subarray(1000, 2000))).toBe(true);

    for (const key of ["shared/u1/private notes.txt", "shared/u1/manifest.json", "shared/u1/video.mp4x"])
      expect((await fetch(mediaUrl(link, key))).status).toBe(404);
  });
});

describe("who may watch", () => {
  let invited: { token: string; manifestUrl: string; mediaBaseUrl: string };
  let other: { token: string };

  beforeAll(async () => {
    invited = await share("Invited only");
    other = await share("Another");
    expect((await json("ann", "PUT", `/v1/links/${invited.token}/access`, { access: "invited" })).body.access).toBe("invited");
    await json("ann", "PUT", `/v1/links/${other.token}/access`, { access: "invited" });
    const added = await json("ann", "POST", `/v1/links/${invited.token}/invites`, { emails: "Bo@Example.com,\n  dee@example.com \n\n" });
    expect(added.body.invites.map((i: { email: string; source: string }) => [i.email, i.source])).toEqual([
      ["bo@example.com", "owner"],
      ["dee@example.com", "owner"],
    ]);
  });

  const read = async (pass: string | null): Promise<number[]> => {
    const manifest = await fetch(withPass(invited.manifestUrl, pass, invited.token, false));
    const media = await fetch(withPass(mediaUrl(invited, "shared/u1/video.mp4"), pass, invited.token, true), { headers: { Range: "bytes=0-9" } });
    const comments = await fetch(withPass(`${cloud.origin}/v1/links/${invited.token}/comments`, pass, invited.token, false));
    return [manifest.status, media.status, comments.status];
  };

  test.each([
    ["no pass", async (): Promise<string | null> => null, [403, 403, 403]],
    ["a pass the service gave", async (): Promise<string | null> => (await json("nobody", "POST", `/v1/links/${invited.token}/pass`, { accessCode: await code(0) })).body.pass, [200, 206, 200]],
    ["an expired pass", async (): Promise<string | null> => signedPass(invited.token, Date.now() - 1000), [403, 403, 403]],
    ["a pass whose expiry was moved on", async (): Promise<string | null> => {
      const pass: string = (await json("ann", "POST", `/v1/links/${invited.token}/pass`, {})).body.pass;
      return `${Number(pass.split(".")[0]) + 3_600_000}.${pass.split(".")[1]}`;
    }, [403, 403, 403]],
    ["a pass made up", async (): Promise<string | null> => `${Date.now() + 3_600_000}.${"0".repeat(64)}`, [403, 403, 403]],
    ["a pass without an expiry", async (): Promise<string | null> => "abc", [403, 403, 403]],
    ["another link's pass", async (): Promise<string | null> => (await json("ann", "POST", `/v1/links/${other.token}/pass`, {})).body.pass, [403, 403, 403]],
  ] as const)("an invited-only link read with %s", async (_, pass, expected) => {
    expect(await read(await pass())).toEqual(expected);
  });

  let codes = 0;
  async function code(maxUses: number, typed?: string): Promise<string> {
    const text = typed ?? `class-${++codes}`;
    const answer = await json("ann", "POST", `/v1/links/${invited.token}/codes`, { code: text, maxUses });
    expect(answer.status).toBe(200);
    return text;
  }

  test("passes for the owner, for signed-in invited viewers with a confirmed address, and for anyone on an open link", async () => {
    const pass = (who: Who, token = invited.token) => json(who, "POST", `/v1/links/${token}/pass`, {});
    expect((await pass("ann")).body.pass).toMatch(/^\d{13}\.[0-9a-f]{64}$/);
    expect((await pass("bo")).status).toBe(200);
    expect((await pass("carl")).status).toBe(403);
    expect((await pass("nobody")).status).toBe(403);
    const open = await share("Open");
    const granted = await pass("nobody", open.token);
    expect(granted.status).toBe(200);
    expect(Number(granted.body.pass.split(".")[0])).toBeGreaterThan(Date.now());
  });

  test("access codes work as many times as they allow; a blank code gets a random one", async () => {
    const limited = await code(2);
    const use = () => json("nobody", "POST", `/v1/links/${invited.token}/pass`, { accessCode: limited });
    expect((await use()).status).toBe(200);
    expect((await use()).status).toBe(200);
    const spent = await use();
    expect([spent.status, spent.body.error]).toEqual([403, "bad_code"]);
    expect((await json("nobody", "POST", `/v1/links/${invited.token}/pass`, { accessCode: "nonsense" })).status).toBe(403);

    const random = await json("ann", "POST", `/v1/links/${invited.token}/codes`, { maxUses: 0 });
    const made = random.body.codes.find((c: { code: string }) => !c.code.startsWith("class-"));
    expect(made).toMatchObject({ maxUses: 0, uses: 0 });
    expect(made.code).toMatch(/^[a-z0-9]{8}$/);
    const record = (await json("ann", "GET", `/v1/links/${invited.token}/access`)).body;
    expect(record.codes.find((c: { code: string }) => c.code === limited)).toMatchObject({ maxUses: 2, uses: 2 });
    expect((await json("ann", "POST", `/v1/links/${invited.token}/codes`, { code: limited, maxUses: 1 })).status).toBe(409);
    expect((await json("ann", "POST", `/v1/links/${invited.token}/codes`, { code: "x".repeat(41), maxUses: 1 })).status).toBe(400);

    expect((await json("ann", "DELETE", `/v1/links/${invited.token}/codes/${made.id}`)).status).toBe(200);
    expect((await json("nobody", "POST", `/v1/links/${invited.token}/pass`, { accessCode: made.code })).status).toBe(403);
  });

  test("an invited address gets a 6-digit code by mail; five wrong codes use it up", async () => {
    const ask = (body: unknown) => json("nobody", "POST", `/v1/links/${invited.token}/pass`, body);
    const stranger = await ask({ email: "carl@example.com" });
    expect([stranger.status, stranger.body.error]).toEqual([403, "not_invited"]);

    expect((await ask({ email: "DEE@example.com" })).body).toEqual({ sent: true });
    const mail = await cloud.waitForMail("dee@example.com", "link-pass");
    expect(mail.code).toMatch(/^\d{6}$/);
    expect(mail.text).toContain(mail.code);
    const wrong = mail.code === "000000" ? "111111" : "000000";
    for (let i = 0; i < 5; i++) expect((await ask({ email: "dee@example.com", code: wrong })).body.error).toBe("INVALID_OTP");
    expect((await ask({ email: "dee@example.com", code: mail.code })).status).toBe(403);

    await ask({ email: "dee@example.com" });
    const again = await cloud.waitForMail("dee@example.com", "link-pass");
    const granted = await ask({ email: "dee@example.com", code: again.code });
    expect(granted.status).toBe(200);
    expect((await fetch(withPass(invited.manifestUrl, granted.body.pass, invited.token, false))).status).toBe(200);
    expect((await ask({ email: "dee@example.com", code: again.code })).status).toBe(400); // used once
  });

  test("a removed invite stops new passes", async () => {
    expect((await json("ann", "DELETE", `/v1/links/${invited.token}/invites/${encodeURIComponent("bo@example.com")}`)).body.invites.map((i: { email: string }) => i.email)).toEqual(["dee@example.com"]);
    expect((await json("bo", "POST", `/v1/links/${invited.token}/pass`, {})).status).toBe(403);
  });
});

describe("turned-off links and the owner's calls", () => {
  test("a turned-off link answers 404 for the link, its manifest, media, comments and passes", async () => {
    const link = await share();
    const before = await fetch(mediaUrl(link, "shared/u1/video.mp4"));
    expect(before.status).toBe(200);
    const off = await json("ann", "DELETE", `/v1/links/${link.token}`);
    expect(typeof off.body.revokedAt).toBe("number");
    const statuses = await Promise.all([
      fetch(`${cloud.origin}/v1/links/${link.token}`),
      fetch(link.manifestUrl),
      fetch(mediaUrl(link, "shared/u1/video.mp4")),
      fetch(`${cloud.origin}/v1/links/${link.token}/comments`),
      fetch(`${cloud.origin}/v1/links/${link.token}/pass`, { method: "POST", headers: app, body: "{}" }),
    ]);
    expect(statuses.map((s) => s.status)).toEqual([404, 404, 404, 404, 404]);
    const listed = (await json("ann", "GET", "/v1/links")).body.links.find((l: { token: string }) => l.token === link.token);
    expect(listed.revokedAt).toBe(off.body.revokedAt);
  });

  test("calls only the owner may make are refused to others and to an operator viewing as the owner", async () => {
    const link = await share();
    const posted = await json("nobody", "POST", `/v1/links/${link.token}/comments`, { name: "Bo", text: "Hi" });
    const calls: [string, string, unknown][] = [
      ["GET", "/access", undefined],
      ["PUT", "/access", { access: "invited" }],
      ["POST", "/invites", { emails: "eve@example.com" }],
      ["DELETE", "/invites/eve%40example.com", undefined],
      ["POST", "/codes", { code: "open", maxUses: 0 }],
      ["DELETE", "/codes/abc", undefined],
      ["PUT", "/comments", { commentsOn: false }],
      ["POST", `/comments/${posted.body.id}`, { resolved: true }],
      ["DELETE", `/comments/${posted.body.id}`, undefined],
      ["PUT", "/sites", { sites: ["evil.example"] }],
      ["DELETE", "", undefined],
    ];
    for (const [method, path, body] of calls) {
      const seen = [];
      for (const who of ["nobody", "carl", "viewAs"] as const) seen.push((await json(who, method, `/v1/links/${link.token}${path}`, body)).status);
      const readOnly = method === "GET";
      expect(seen, `${method} ${path}`).toEqual([401, 404, readOnly ? 200 : 403]);
    }
    const after = (await json("ann", "GET", `/v1/links/${link.token}`)).body;
    expect(after).toMatchObject({ access: "anyone", commentsOn: true, embedSites: [], revokedAt: null });
    expect((await json("nobody", "GET", `/v1/links/${link.token}/comments`)).body.comments).toHaveLength(1);
  });
});

describe("comments", () => {
  test("posting, the hidden field, the limits, replies, resolving and deleting", async () => {
    const link = await share();
    const path = `/v1/links/${link.token}/comments`;
    const trap = await json("nobody", "POST", path, { name: "Bot", text: "Buy now", website: "http://spam.example" });
    expect([trap.status, trap.body]).toEqual([200, null]);

    for (const [body, status] of [
      [{ name: "N".repeat(61), text: "x" }, 400],
      [{ name: "Bo", text: "x".repeat(2001) }, 400],
      [{ name: "", text: "x" }, 400],
      [{ name: "Bo", text: "   " }, 400],
      [{ name: "é".repeat(60), text: "ü".repeat(2000) }, 200],
    ] as const)
      expect((await json("nobody", "POST", path, body)).status, JSON.stringify(body).slice(0, 40)).toBe(status);

    const top = (await json("nobody", "POST", path, { name: "Bo", text: "At the bridge", at: 12345.6, revision: 1 })).body;
    expect(top).toMatchObject({ parentId: null, name: "Bo", text: "At the bridge", at: 12346, stepId: null, resolvedAt: null, byOwner: false });
    const reply = (await json("ann", "POST", path, { name: "Ann", text: "Thanks", parentId: top.id })).body;
    expect(reply).toMatchObject({ parentId: top.id, byOwner: true });
    expect((await json("nobody", "POST", path, { name: "Bo", text: "x", parentId: "missing" })).status).toBe(404);

    const listed = (await json("nobody", "GET", path)).body;
    expect(listed.commentsOn).toBe(true);
    expect(listed.comments.map((c: { text: string }) => c.text)).toEqual(["ü".repeat(2000), "At the bridge", "Thanks"]);
    expect(JSON.stringify(listed)).not.toContain("Buy now");

    const resolved = await json("ann", "POST", `${path}/${top.id}`, { resolved: true });
    expect(typeof resolved.body.resolvedAt).toBe("number");
    expect((await json("ann", "POST", `${path}/${top.id}`, { resolved: false })).body).toEqual({ resolvedAt: null });

    expect((await call("ann", "DELETE", `${path}/${top.id}`)).status).toBe(204);
    expect((await json("nobody", "GET", path)).body.comments).toHaveLength(1);

    expect((await json("ann", "PUT", path, { commentsOn: false, emailComments: true })).body).toEqual({ commentsOn: false, emailComments: true });
    const refused = await json("nobody", "POST", path, { name: "Bo", text: "Late" });
    expect([refused.status, refused.body.error]).toEqual([403, "comments_off"]);
  });

  test("the owner gets new comments by mail when they asked for that", async () => {
    const link = await share("Mailed comments");
    await json("ann", "PUT", `/v1/links/${link.token}/comments`, { emailComments: true });
    await json("nobody", "POST", `/v1/links/${link.token}/comments`, { name: "Bo", text: "Lovely light" });
    const mail = await cloud.waitForMail("ann@example.com", "link-comment");
    expect(mail.text).toContain("Lovely light");
  });
});

describe("viewing records, reports and framing", () => {
  test("a viewing record counts on the link, with or without a pass; updates never take back what was counted", async () => {
    const link = await share();
    await json("ann", "PUT", `/v1/links/${link.token}/access`, { access: "invited" });
    const started = await json("nobody", "POST", `/v1/links/${link.token}/views`, {
      revision: 1, kind: "video", source: "embed", site: "https://school.example", device: "phone", duration: 62.4,
    });
    expect(started.status).toBe(200);
    expect(started.body.id).toMatch(/^[0-9a-f]{32}$/);
    const update = (body: unknown) => call("nobody", "PUT", `/v1/links/${link.token}/views/${started.body.id}`, body);
    expect((await update({ watched: 30, furthest: 31, completed: false, stretches: "/w==" })).status).toBe(204);
    expect((await update({ watched: 12, furthest: 40, completed: true })).status).toBe(204);
    expect((await update({ watched: 1, stretches: "not base64!" })).status).toBe(400);
    expect((await call("nobody", "PUT", `/v1/links/${link.token}/views/${"f".repeat(32)}`, { watched: 1 })).status).toBe(404);
    for (const bad of [{ kind: "movie" }, { source: "tv" }, { device: "watch" }])
      expect((await json("nobody", "POST", `/v1/links/${link.token}/views`, { revision: 1, kind: "video", source: "link", device: "computer", ...bad })).status).toBe(400);

    const record = (await json("ann", "GET", `/v1/links/${link.token}`)).body;
    expect(record.views).toBe(1);
    expect(record.lastViewedAt).toBeGreaterThan(Date.now() - 600_000);
  });

  test.each([
    [{ reason: "copyright", details: " It's my film ", contact: "me@example.com" }, 200],
    [{ reason: "other" }, 200],
    [{ reason: "boring" }, 400],
    [{}, 400],
  ])("a report %j answers %i", async (body, status) => {
    const link = await share();
    expect((await json("nobody", "POST", `/v1/links/${link.token}/report`, body)).status).toBe(status);
  });

  test("the viewer pages may be framed anywhere, or only by the link's sites and their subdomains", async () => {
    const link = await share();
    const policy = async (path: string) => {
      const page = await fetch(`${cloud.origin}${path}`);
      expect(page.status).toBe(200);
      return /frame-ancestors ([^;]*)/.exec(page.headers.get("content-security-policy") ?? "")?.[1];
    };
    expect(await policy(`/s/${link.token}`)).toBe("*");
    expect(await policy(`/e/${link.token}`)).toBe("*");
    expect(await policy("/account")).toBe("'none'");

    const sited = await json("ann", "PUT", `/v1/links/${link.token}/sites`, { sites: ["School.example/", "https://blog.example", "school.example"] });
    expect(sited.body).toMatchObject({ embedSites: ["https://school.example", "https://blog.example"], embedOnly: true });
    const only = "https://school.example https://*.school.example https://blog.example https://*.blog.example";
    expect(await policy(`/s/${link.token}`)).toBe(only);
    expect(await policy(`/e/${link.token}?embed=1`)).toBe(only);
    expect((await json("ann", "PUT", `/v1/links/${link.token}/sites`, { sites: ["javascript:alert(1)"] })).status).toBe(400);
    expect((await json("ann", "PUT", `/v1/links/${link.token}/sites`, { sites: [] })).body.embedOnly).toBe(false);
    expect(await policy(`/e/${link.token}`)).toBe("*");
  });
});
