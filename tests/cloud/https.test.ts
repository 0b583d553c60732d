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
  cloud = await CloudService.start({ args: ["--tls-cert", join(folder, "cert.pem"), "--tls-key", join(folder, "key.pem")] });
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
});

test("refuses plain HTTP on an address other than loopback", () => {
  const run = spawnSync(cloudBinary, ["--host", "0.0.0.0", "--port", "0", "--data", join(folder, "data")], { encoding: "utf8" });
  expect(run.status).not.toBe(0);
  expect(run.stderr).toContain("Plain HTTP is served on loopback only");
});
