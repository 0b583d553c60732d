import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect } from "vitest";
import type { CloudService } from "../../servers/cloud-service";

// Calls to a test's velmora-cloud as the program makes them, confirmed accounts, and share links
// to files placed in an account's storage the way the service keeps objects.

const program = { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16", Origin: "app://localhost" };

export interface Answer {
  status: number;
  body: any;
  headers: Headers;
}

export function cloudAccounts(cloud: () => CloudService, password: string) {
  async function call(method: string, path: string, token: string | null, body?: unknown): Promise<Answer> {
    const answer = await fetch(cloud().origin + path, {
      method,
      headers: token ? { ...program, Authorization: `Bearer ${token}` } : program,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: answer.status, body: answer.status === 204 ? null : await answer.json().catch(() => null), headers: answer.headers };
  }

  /** A confirmed account that agreed to the policy; answers its session token. */
  async function account(name: string, email: string): Promise<string> {
    const made = await call("POST", "/api/auth/sign-up/email", null, { name, email, password });
    expect(made.status).toBe(200);
    const token = made.headers.get("set-auth-token")!;
    await call("POST", "/api/auth/email-otp/send-verification-otp", null, { email, type: "email-verification" });
    const code = (await cloud().waitForMail(email)).code;
    expect((await call("POST", "/api/auth/email-otp/verify-email", null, { email, otp: code })).status).toBe(200);
    expect((await call("POST", "/v1/me/policy", token)).status).toBe(200);
    return token;
  }

  /** Places a file in the account's own storage; answers its id. */
  async function store(token: string, key: string, bytes: Buffer, type: string): Promise<string> {
    const userId = (await call("GET", "/v1/me", token)).body.user.userId as string;
    const id = randomBytes(16).toString("hex");
    mkdirSync(join(cloud().dataDir, "objects", id.slice(0, 2)), { recursive: true });
    writeFileSync(join(cloud().dataDir, "objects", id.slice(0, 2), id), bytes);
    execFileSync("sqlite3", [
      join(cloud().dataDir, "cloud.sqlite3"),
      "PRAGMA busy_timeout = 10000; INSERT INTO objects (id, user_id, org_id, object_key, size, content_type, copy_of, created_at) " +
        `VALUES ('${id}', '${userId}', '', '${key}', ${bytes.length}, '${type}', '', ${Date.now()})`,
    ]);
    return id;
  }

  /** A video link of the account's, its manifest naming `media` (each stored with a few bytes). */
  async function videoLink(token: string, title: string, folder: string, media: string[] = []): Promise<string> {
    for (const key of media) await store(token, key, Buffer.from("not really a video"), "video/mp4");
    const manifest = await store(token, `shared/${folder}/manifest.json`, Buffer.from(JSON.stringify({ version: 1, kind: "video", title, media })), "application/json");
    const made = await call("POST", "/v1/links", token, { manifestObjectId: manifest, title });
    expect(made.status).toBe(200);
    return made.body.token as string;
  }

  return { call, account, videoLink };
}
