// A scheduled video on the real service's own clock: velmora-cloud runs under libfaketime, whose
// offset is read from a file (wall time only; timers keep real time), and the schedule looks at
// the clock on each tick. Uploaded ahead, the video waits; its reminders go out a day and an hour
// before; at its time it goes live, then ends after playing; each mail lands once. A video whose
// upload didn't end fails at its time with a reason; one whose only destination refused it fails
// without having played, and goes out again after a retry.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CloudService } from "../servers/cloud-service";

const library = readdirSync("/usr/lib").map((d) => join("/usr/lib", d, "faketime/libfaketime.so.1")).find((p) => existsSync(p));
const clockFile = join(mkdtempSync(join(tmpdir(), "velmora-clock-")), "offset");
const email = "ann@example.com";
const DAY_S = 86_400;
let cloud: CloudService;
let token = "";

const setOffset = (seconds: number) => writeFileSync(clockFile, `${seconds >= 0 ? "+" : ""}${seconds}s\n`);

async function api(method: string, path: string, body?: unknown) {
  const answer = await fetch(`${cloud.origin}${path}`, {
    method,
    headers: { "X-Velmora-Version": "0.1.16", "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: answer.status, headers: answer.headers, body: (await answer.json().catch(() => null)) as Record<string, any> };
}

async function until<T>(what: string, check: () => Promise<T | undefined | false>, ms = 20_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const found = await check();
    if (found) return found;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function upload(id: string, pieces: number, end: boolean, bytes = new Uint8Array(188)) {
  for (let seq = 0; seq < pieces; seq++) {
    const address = await api("POST", `/v1/broadcasts/${id}/pieces`, { seq, bytes: bytes.byteLength });
    expect((await fetch(address.body["url"], { method: "PUT", body: bytes })).status).toBe(200);
  }
  if (end) expect((await api("POST", `/v1/broadcasts/${id}/end`, { lastSeq: pieces - 1 })).status).toBe(200);
}

const state = async (id: string) => (await api("GET", `/v1/broadcasts/${id}`)).body["broadcast"] as { state: string; failure: string | null };
const mailKinds = () => cloud.mails().filter((m) => m.kind.startsWith("broadcast-")).map((m) => m.kind).sort();

beforeAll(async () => {
  setOffset(0);
  cloud = await CloudService.start({
    config: { broadcasts: { privateRelayHosts: true } },
    env: { LD_PRELOAD: library!, FAKETIME_TIMESTAMP_FILE: clockFile, FAKETIME_NO_CACHE: "1", FAKETIME_DONT_FAKE_MONOTONIC: "1" },
  });
  const signUp = await api("POST", "/api/auth/sign-up/email", { name: "Ann", email, password: "password1" });
  token = signUp.headers.get("set-auth-token")!;
  await api("POST", "/api/auth/email-otp/send-verification-otp", { email, type: "email-verification" });
  const mail = await cloud.waitForMail(email, "email-verification");
  expect((await api("POST", "/api/auth/email-otp/verify-email", { email, otp: mail.code })).status).toBe(200);
});
afterAll(async () => {
  await cloud?.stop();
});

describe("scheduled videos on the service's clock", { timeout: 120_000 }, () => {
  it("waits uploaded, mails a day and an hour ahead, goes live at its time, ends, each mail once; an unfinished one fails; one no destination took fails and goes out after a retry", async () => {
    expect(library, "libfaketime (Debian's faketime) is needed").toBeDefined();
    const startAt = Date.now() + 2 * DAY_S * 1000;
    const made = await api("POST", "/v1/broadcasts", { kind: "video", startAt, title: "Sermon", durationSeconds: 2, timeZone: "Europe/Berlin", watch: { chatMode: "anyone", access: "anyone" } });
    expect(made.status).toBe(200);
    const id = made.body["broadcast"].id as string;
    await upload(id, 1, true);
    const unfinished = (await api("POST", "/v1/broadcasts", { kind: "video", startAt, title: "Half", durationSeconds: 4, timeZone: "UTC" })).body["broadcast"].id as string;
    await upload(unfinished, 1, false);
    // Its only destination refuses every connection.
    const refused = (await api("POST", "/v1/broadcasts", { kind: "video", startAt, title: "Refused", durationSeconds: 2, timeZone: "UTC", destinations: [{ name: "Nowhere", url: "rtmp://127.0.0.1:1/live", key: "k" }] })).body["broadcast"].id as string;
    // A real encoder's piece, so the relay's ffmpeg gets as far as connecting.
    const folder = mkdtempSync(join(tmpdir(), "velmora-piece-"));
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-g", "60", "-f", "mpegts", join(folder, "0.ts")]);
    await upload(refused, 1, true, new Uint8Array(readFileSync(join(folder, "0.ts"))));

    const listed = (await api("GET", "/v1/broadcasts/scheduled")).body;
    expect(listed["emails"]).toBe(true);
    expect((listed["broadcasts"] as Array<{ id: string; uploaded: boolean }>).find((b) => b.id === id)?.uploaded).toBe(true);

    setOffset(DAY_S + 60); // a day less a minute before
    await until("the day's reminder", async () => mailKinds().filter((k) => k === "broadcast-day").length === 3);
    setOffset(2 * DAY_S - 30 * 60); // half an hour before
    await until("the hour's reminder", async () => mailKinds().filter((k) => k === "broadcast-hour").length === 3);
    expect((await state(id)).state).toBe("waiting");

    const offset = 2 * DAY_S + 5;
    setOffset(offset);
    await until("live now", async () => (await state(id)).state === "live" || (await state(id)).state === "ended");
    await until("ended after playing", async () => (await state(id)).state === "ended");
    const failed = await until("the unfinished one failed", async () => {
      const s = await state(unfinished);
      return s.state === "failed" ? s : undefined;
    });
    expect(failed.failure).toBe("The video hadn't finished uploading by its start time.");
    // Every try at the refusing destination failed before a piece went: it never played.
    const never = await until("the refused one failed", async () => {
      const s = await state(refused);
      return s.state === "failed" ? s : undefined;
    }, 60_000).catch(async (e: unknown) => {
      throw new Error(`${String(e)}: ${JSON.stringify((await api("GET", `/v1/broadcasts/${refused}`)).body)} ${cloud.log().slice(-1500)}`);
    });
    expect(never.failure).toBe("No destination took the stream.");
    // A few more ticks: nothing goes twice.
    await new Promise((r) => setTimeout(r, 1500));
    expect(mailKinds()).toEqual(["broadcast-day", "broadcast-day", "broadcast-day", "broadcast-failed", "broadcast-failed", "broadcast-hour", "broadcast-hour", "broadcast-hour", "broadcast-start", "broadcast-start"]);
    const day = cloud.mails().find((m) => m.kind === "broadcast-day" && m.text.includes("Sermon"))!;
    expect(day.text).toContain("(Europe/Berlin)");

    // Not uploaded whole: it can't be sent again.
    const again = { startAt: startAt + 3 * 3_600_000, destinations: [] };
    expect((await api("POST", `/v1/broadcasts/${unfinished}/retry`, again)).status).toBe(409);

    // Uploaded whole and never played: sent again, it goes out at its new time.
    const serviceNow = Date.now() + offset * 1000;
    const retried = await api("POST", `/v1/broadcasts/${refused}/retry`, { startAt: serviceNow + 10 * 60_000, destinations: [] });
    expect(retried.status).toBe(200);
    expect(retried.body["broadcast"].state).toBe("waiting");
    setOffset(offset + 11 * 60);
    await until("the retried one went out and ended", async () => (await state(refused)).state === "ended");
  });
});
