// HTTPS: served with the given certificate, and cookies marked Secure; plain HTTP only on loopback.
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, test } from "vitest";
import { CloudService, cloudBinary } from "../servers/cloud-service";

const folder = mkdtempSync(join(tmpdir(), "velmora-cloud-tls-"));
let cloud: CloudService;

beforeAll(async () => {
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
    "-keyout", join(folder, "key.pem"), "-out", join(folder, "cert.pem"),
  ], { stdio: "ignore" });
  // A provider that is never reached: only the start of a sign-in is asked for.
  const google = { authorizeUrl: "https://accounts.invalid/authorize", tokenUrl: "https://accounts.invalid/token", userinfoUrl: "https://accounts.invalid/userinfo", clientId: "c", clientSecret: "s" };
  cloud = await CloudService.start({ config: { providers: { google } }, args: ["--tls-cert", join(folder, "cert.pem"), "--tls-key", join(folder, "key.pem")] });
});
afterAll(async () => {
  await cloud?.stop();
  rmSync(folder, { recursive: true, force: true });
});

function send(method: string, path: string, body?: unknown, headers: Record<string, string> = {}) {
  return new Promise<{ status: number; headers: Record<string, string | string[] | undefined>; text: string }>((done, fail) => {
    const req = request(
      `${cloud.origin}${path}`,
      { method, ca: readFileSync(join(folder, "cert.pem")), headers: { "Content-Type": "application/json", ...headers } },
      (res) => {
        let text = "";
        res.on("data", (chunk) => (text += chunk));
        res.on("end", () => done({ status: res.statusCode ?? 0, headers: res.headers, text }));
      },
    );
    req.on("error", fail);
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

test("answers over HTTPS and marks page sessions Secure", async () => {
  expect(cloud.origin).toMatch(/^https:\/\/127\.0\.0\.1:\d+$/);
  const health = await send("GET", "/health");
  expect(health.status).toBe(200);
  expect(JSON.parse(health.text)).toEqual({ ok: true });
  const up = await send("POST", "/api/auth/sign-up/email", { name: "Ann", email: "ann@example.com", password: "password1" }, { Origin: cloud.origin });
  expect(up.status).toBe(200);
  const cookie = String(up.headers["set-cookie"]);
  expect(cookie).toContain("HttpOnly");
  expect(cookie).toContain("Secure");
  // So is the cookie that ties a provider sign-in to its browser.
  const start = await send("GET", `/api/auth/app-sign-in/start?provider=google&challenge=${"a".repeat(43)}`);
  expect(start.status).toBe(302);
  expect(String(start.headers["set-cookie"])).toMatch(/^velmora_sign_in=\w+; .*HttpOnly.*; Secure$/);
});

test("refuses plain HTTP on an address other than loopback", () => {
  const run = spawnSync(cloudBinary, ["--host", "0.0.0.0", "--port", "0", "--data", join(folder, "data")], { encoding: "utf8" });
  expect(run.status).not.toBe(0);
  expect(run.stderr).toContain("Plain HTTP is served on loopback only");
});

test("opens a relay room whose address is wss://, and passes a message over TLS", async () => {
  const { default: WebSocket } = await import("ws");
  const up = await send("POST", "/api/auth/sign-up/email", { name: "Rae", email: "rae@example.com", password: "password1" }, { "X-Velmora-Version": "0.1.16" });
  const token = String(up.headers["set-auth-token"]);
  const opened = await send("POST", "/v1/relay", undefined, { Authorization: `Bearer ${token}`, "X-Velmora-Version": "0.1.16" });
  const { url } = JSON.parse(opened.text) as { url: string };
  expect(url.startsWith(`wss://${new URL(cloud.origin).host}/v1/relay/`)).toBe(true);
  const ca = readFileSync(join(folder, "cert.pem"));
  const open = (address: string) =>
    new Promise<InstanceType<typeof WebSocket>>((done, fail) => {
      const ws = new WebSocket(address, { ca });
      ws.once("open", () => done(ws));
      ws.once("error", fail);
    });
  const host = await open(`${url}&peer=hostpeer`);
  const guestUrl = new URL(url);
  guestUrl.searchParams.delete("key");
  guestUrl.searchParams.set("peer", "guest1");
  const guest = await open(guestUrl.toString());
  const heard = new Promise<string>((done) => guest.once("message", (data) => done(data.toString())));
  host.send('{"v":1,"t":"who"}');
  expect(await heard).toBe('{"v":1,"t":"who"}');
  host.close();
  guest.close();
});
