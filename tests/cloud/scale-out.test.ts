// Two service processes on one PostgreSQL and one objects folder: whatever one process starts,
// the other continues, because nothing lives only in a process's memory.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { Postgres } from "../servers/postgres";

let postgres: Postgres;
let one: CloudService;
let two: CloudService;
const shared = mkdtempSync(join(tmpdir(), "velmora-cloud-shared-"));
const app = { "X-Velmora-Version": "0.1.16", "Content-Type": "application/json" };

beforeAll(async () => {
  postgres = await Postgres.start();
  const common = {
    database: postgres.url,
    objectsDir: join(shared, "objects"),
    args: ["--secret-key-file", join(shared, "service.key")],
    config: { limits: { twoFactorBurst: 3 } },
  };
  // Both start at once, racing for the schema and the key file.
  [one, two] = await Promise.all([CloudService.start(common), CloudService.start(common)]);
});
afterAll(async () => {
  await one?.stop();
  await two?.stop();
  await postgres?.stop();
  rmSync(shared, { recursive: true, force: true });
});

async function call(service: CloudService, method: string, path: string, body?: unknown, headers: Record<string, string> = {}) {
  return fetch(`${service.origin}${path}`, {
    method,
    headers: { ...app, ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
}

test("sign in through one process and go on through the other", async () => {
  expect(one.origin).not.toBe(two.origin);
  const up = await call(one, "POST", "/api/auth/sign-up/email", { name: "Ann", email: "ann@example.com", password: "password1" });
  expect(up.status).toBe(200);
  const token = up.headers.get("set-auth-token")!;
  const bearer = { Authorization: `Bearer ${token}` };

  // A picture stored by one is read by the other from the shared folder.
  const picture = "data:image/jpeg;base64,/9j/4AAQSkZJRg==";
  expect((await call(one, "PUT", "/v1/me/picture", { picture }, bearer)).status).toBe(200);
  const me = await (await call(two, "GET", "/v1/me", undefined, bearer)).json();
  expect(me.user).toMatchObject({ email: "ann@example.com", picture: 1 });
  expect((await (await call(two, "GET", "/v1/me/picture", undefined, bearer)).json()).picture).toBe(picture);

  // Two-step sign-in turned on through one, its secret sealed with the shared key, is confirmed
  // through the other.
  const enable = await (await call(one, "POST", "/api/auth/two-factor/enable", { password: "password1" }, bearer)).json();
  const secret = /secret=([A-Z2-7]+)/.exec(enable.totpURI)![1]!;
  const { totp } = await import("./totp");
  expect((await call(two, "POST", "/api/auth/two-factor/verify-totp", { code: totp(secret) }, bearer)).status).toBe(200);

  // A password sign-in's second step started on one is finished on the other; the rate count of
  // tries is shared too.
  const first = await (await call(one, "POST", "/api/auth/sign-in/email", { email: "ann@example.com", password: "password1" })).json();
  expect(first.twoFactorRedirect).toBe(true);
  const step = { "X-Velmora-Two-Factor": first.twoFactorToken };
  // (Up to eight tries: a burst may straddle two of the ten-second windows.)
  const statuses = [];
  for (const service of [one, two, one, two, one, two, one, two]) {
    statuses.push((await call(service, "POST", "/api/auth/two-factor/verify-totp", { code: "000000" }, step)).status);
  }
  expect(statuses).toContain(429);

  // Signing out through one ends the session for both.
  expect((await call(two, "POST", "/api/auth/sign-out", {}, bearer)).status).toBe(200);
  expect((await call(one, "GET", "/v1/me", undefined, bearer)).status).toBe(401);
});
