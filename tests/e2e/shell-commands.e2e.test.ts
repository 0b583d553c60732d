// The app's own commands, called by bare name from a page of the real program.
import { afterEach, describe, expect, it } from "vitest";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { mkdirSync, mkdtempSync, existsSync, statfsSync, writeFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { App, startAgain, until } from "./driver";
import { SessionBus } from "./shell-keyring";
import { seenScript, type Seen } from "./support/on-screen";

let app: App | undefined;
let bus: SessionBus | undefined;
afterEach(async () => {
  await app?.stop();
  app = undefined;
  bus?.stop();
  bus = undefined;
});

const identifier = "com.nordquill.velmora";
const missing = (command: string, key: string) => `invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`;

async function started(env: Record<string, string> = {}): Promise<App> {
  app = await App.start({ env });
  const a = app;
  await until("main", () => a.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  await a.useWindow("main");
  return a;
}

// A failed call's answer as the page sees it: a message text or a record.
async function failure(a: App, command: string, args: unknown = {}, headers?: Record<string, string>): Promise<unknown> {
  return a.run(
    `try { await ipc.invoke(args[0], args[1], args[2]); return { answered: true }; }
     catch (e) { return { failed: e }; }`,
    command,
    args,
    headers,
  ).then((r: any) => {
    if (r.answered) throw new Error(`${command} answered instead of failing`);
    return r.failed;
  });
}

describe("app commands", () => {
  it("free_space, crash_reports_take and opened_files_take answer every page, and unknown names are not found", async () => {
    const a = await started();
    const data = join(a.home, "data", identifier);

    const free = await a.invoke<number>("free_space", { ignored: true });
    const fsStat = statfsSync(data);
    expect(typeof free).toBe("number");
    expect(Math.abs(free - fsStat.bavail * fsStat.bsize)).toBeLessThan(256 * 1024 * 1024);

    expect(await a.invoke("crash_reports_take")).toEqual([]);

    expect(await a.invoke("opened_files_take")).toEqual([]);
    const media = mkdtempSync(join(tmpdir(), "velmora-open-"));
    writeFileSync(join(media, "take one.mp4"), "x");
    writeFileSync(join(media, "notes.txt"), "x");
    expect((await startAgain(a, ["take one.mp4", "notes.txt"], media)).status).toBe(0);
    // The main page's add chooser takes the queue too when the files arrive: whichever of the two
    // asks first gets the media file, and only that one.
    const taken = await until("the opened file", async () => {
      const paths = await a.invoke<string[]>("opened_files_take");
      if (paths.length) return paths;
      const row = await a.exec<Seen | null>(seenScript, "velmora-add-to-library-dialog >>> .row", "take one.mp4");
      return row ? [join(media, "take one.mp4")] : undefined;
    });
    expect(taken).toEqual([join(media, "take one.mp4")]);
    expect(await a.exec<Seen | null>(seenScript, "velmora-add-to-library-dialog >>> .row", "notes.txt")).toBeNull();
    expect(await a.invoke("opened_files_take")).toEqual([]);
    // An opened file is admitted to the file commands.
    expect(await a.invoke("plugin:fs|exists", { path: join(media, "take one.mp4") })).toBe(true);

    for (const name of ["media_base_url", "reveal_in_folder", "Free_space"])
      expect(await failure(a, name)).toBe(`command ${name} not found`);
  });

  it("the live pieces: raw bytes out, sent from their files, folders cleared, names checked", async () => {
    const a = await started();
    const pieces = join(a.home, "cache", identifier, "stream-pieces");
    mkdirSync(join(pieces, "show_1"), { recursive: true });
    mkdirSync(join(pieces, "show-2"), { recursive: true });
    writeFileSync(join(pieces, "show_1", "6.ts"), Buffer.from([0x47, 0x00, 0xff, 0x10]));
    writeFileSync(join(pieces, "show_1", "5.ts"), Buffer.from([1]));
    writeFileSync(join(pieces, "show-2", "12.ts"), Buffer.from([2]));

    expect(await a.invoke("live_pieces_left")).toEqual([
      ["show-2", [12]],
      ["show_1", [5, 6]],
    ]);
    const bytes = await a.run<unknown>(
      `const answer = await ipc.invoke("live_piece_read", { name: "show_1", seq: 6 });
       return [Object.prototype.toString.call(answer), Array.from(new Uint8Array(answer))];`,
    );
    expect(bytes).toEqual(["[object ArrayBuffer]", [0x47, 0x00, 0xff, 0x10]]);
    expect(await failure(a, "live_piece_read", { name: "show_1", seq: 7 })).toBe("That piece isn't here: No such file or directory");
    expect(await failure(a, "live_piece_read", { name: "../show_1", seq: 6 })).toBe("That isn't a broadcast's name.");
    expect(await failure(a, "live_piece_read", { name: "show_1" })).toBe(missing("live_piece_read", "seq"));
    expect(await failure(a, "live_piece_read", { name: "show_1", seq: "6" })).toMatch(/^invalid args `seq` for command `live_piece_read`: /);

    // Sent straight from the file to a storage address, with the piece's type; a refusal comes
    // back as the storage's status.
    const puts: Array<{ type: string | undefined; bytes: number[] }> = [];
    const storage = createServer((req, res) => {
      const body: Buffer[] = [];
      req.on("data", (d: Buffer) => body.push(d));
      req.on("end", () => {
        puts.push({ type: req.headers["content-type"], bytes: Array.from(Buffer.concat(body)) });
        res.statusCode = req.url === "/refuse" ? 503 : 200;
        res.end();
      });
    });
    await new Promise<void>((done) => storage.listen(0, "127.0.0.1", done));
    try {
      const at = `http://127.0.0.1:${(storage.address() as AddressInfo).port}`;
      expect(await a.invoke("live_piece_send", { name: "show_1", seq: 6, url: `${at}/put`, contentType: "video/mp2t" })).toEqual({ status: 200 });
      expect(await a.invoke("live_piece_send", { name: "show_1", seq: 5, url: `${at}/refuse`, contentType: "application/octet-stream" })).toEqual({ status: 503 });
      expect(puts).toEqual([
        { type: "video/mp2t", bytes: [0x47, 0x00, 0xff, 0x10] },
        { type: "application/octet-stream", bytes: [1] },
      ]);
      const send = (args: Record<string, unknown>) => failure(a, "live_piece_send", { name: "show_1", seq: 6, url: `${at}/put`, contentType: "video/mp2t", ...args });
      expect(await send({ seq: 7 })).toBe("That piece isn't here: No such file or directory");
      expect(await send({ name: "../show_1" })).toBe("That isn't a broadcast's name.");
      expect(await send({ contentType: "video/mp2t\r\nX-Other: 1" })).toBe("That isn't a piece's content type.");
      expect(await send({ url: "http://storage.invalid/put" })).toBe("Files can only be sent to a secure address.");
      expect(puts).toHaveLength(2);
    } finally {
      storage.close();
    }

    expect(await a.invoke("live_piece_done", { name: "show_1", seq: 5 })).toBeNull();
    expect(await a.invoke("live_piece_done", { name: "show_1", seq: 5 })).toBeNull();
    expect(existsSync(join(pieces, "show_1", "5.ts"))).toBe(false);
    expect(await failure(a, "live_piece_done", { name: "x".repeat(65), seq: 1 })).toBe("That isn't a broadcast's name.");

    expect(await a.invoke("live_pieces_clear", { name: "show_1" })).toBeNull();
    expect(await a.invoke("live_pieces_clear", { name: "show_1" })).toBeNull();
    expect(readdirSync(pieces)).toEqual(["show-2"]);
    expect(await failure(a, "live_pieces_clear", {})).toBe(missing("live_pieces_clear", "name"));
  });

  it("the live session commands", async () => {
    const a = await started();
    expect(await failure(a, "live_start", {})).toBe(missing("live_start", "plan"));
    expect(await failure(a, "live_start", { plan: { encoder: [] } })).toBe("invalid args `plan` for command `live_start`: missing field `encoderArgs`");
    expect(await failure(a, "live_start", { plan: { encoderArgs: [], fromStdin: false, destinations: [] } })).toBe("Choose where to stream first.");
    expect(
      await failure(a, "live_start", { plan: { encoderArgs: [], fromStdin: false, destinations: [{ id: "p", pieces: "../x" }] } }),
    ).toBe("That isn't a broadcast's name.");

    const raw = (headers?: Record<string, string>) =>
      a.run(
        `try { await ipc.invoke("live_write", new Uint8Array([1, 2, 3]), args[0]); return "answered"; }
         catch (e) { return e; }`,
        headers,
      );
    expect(await raw()).toBe("Which broadcast is this for?");
    expect(await raw({ "x-live-session": "-1" })).toBe("Which broadcast is this for?");
    expect(await raw({ "x-live-session": "4294967296" })).toBe("Which broadcast is this for?");
    expect(await raw({ "x-live-session": "+7" })).toBe("That broadcast has ended.");
    expect(await failure(a, "live_write", { session: 7, base64: "AQID" })).toBe("That broadcast has ended.");
    expect(await failure(a, "live_write", { session: 7, base64: "AQ!D" })).toBe("Invalid symbol 33, offset 2.");
    expect(await failure(a, "live_write", { base64: "AQID" })).toBe("missing field `session`");

    expect(await a.invoke("live_stop", { session: 7 })).toBeNull();
    expect(await failure(a, "live_stop", {})).toBe(missing("live_stop", "session"));
  });

  it("keychain commands keep stream keys and the session token in the Secret Service", async () => {
    bus = await SessionBus.start(true);
    const a = await started({ DBUS_SESSION_BUS_ADDRESS: bus.address });

    expect(await a.invoke("stream_key_get", { id: "yt" })).toBeNull();
    expect(await a.invoke("stream_key_set", { id: "yt", key: "live-abc" })).toBeNull();
    expect(await a.invoke("stream_key_get", { id: "yt" })).toBe("live-abc");
    expect(await a.invoke("stream_key_set", { id: "yt", key: "" })).toBeNull();
    expect(await a.invoke("stream_key_get", { id: "yt" })).toBe("");
    expect(await a.invoke("stream_key_delete", { id: "yt" })).toBeNull();
    expect(await a.invoke("stream_key_get", { id: "yt" })).toBeNull();
    expect(await a.invoke("stream_key_delete", { id: "never" })).toBeNull();

    expect(await a.invoke("session_token_get")).toBeNull();
    expect(await a.invoke("session_token_set", { token: "https://cloud.example t0k" })).toBeNull();
    expect(await a.invoke("session_token_get")).toBe("https://cloud.example t0k");
    expect(await a.invoke("session_token_delete")).toBeNull();
    expect(await a.invoke("session_token_get")).toBeNull();

    for (const id of ["", "a\tb", "x".repeat(201)])
      expect(await failure(a, "stream_key_get", { id })).toEqual({ kind: "failed", message: "Not a destination id." });
    expect(await failure(a, "stream_key_set", { id: "yt" })).toBe(missing("stream_key_set", "key"));
    expect(await failure(a, "session_token_set", {})).toBe(missing("session_token_set", "token"));
  });

  it("keychain commands answer kind none when no Secret Service answers", async () => {
    bus = await SessionBus.start(false);
    const a = await started({ DBUS_SESSION_BUS_ADDRESS: bus.address });
    for (const [command, args] of [
      ["stream_key_get", { id: "yt" }],
      ["stream_key_set", { id: "yt", key: "k" }],
      ["session_token_delete", {}],
    ] as const) {
      const e = (await failure(a, command, args)) as { kind: string; message: string };
      expect(Object.keys(e)).toEqual(["kind", "message"]);
      expect(e.kind).toBe("none");
      expect(e.message).toMatch(/^The keychain isn't available: Platform secure storage failure: .*org\.freedesktop\.secrets/);
    }
  });
});
