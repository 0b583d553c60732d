// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { jsonAnswer, loadBootstrap, settle, type SentRequest } from "../../framework/page/testing";

// The cloud client inside the desktop program: the keychain through a stubbed
// ipc scheme, the service through the same stubbed fetch.

type Service = (url: string, init: RequestInit) => Response | Promise<Response>;
type Keychain = (request: SentRequest) => Response;

const origin = location.origin;
let keychain: Keychain;
let service: Service;
let ipcSent: SentRequest[];
let cloudSent: { url: string; init: RequestInit; headers: Headers }[];

function stubBoth(): void {
  ipcSent = [];
  cloudSent = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string, init: RequestInit) => {
      const url = String(input);
      if (url.startsWith("ipc://")) {
        const headers = new Headers(init.headers);
        const request: SentRequest = {
          url,
          cmd: decodeURIComponent(url.replace("ipc://localhost/", "")),
          method: init.method ?? "GET",
          headers,
          body: init.body,
          args: headers.get("Content-Type") === "application/json" ? JSON.parse(String(init.body)) : undefined,
        };
        ipcSent.push(request);
        return keychain(request);
      }
      cloudSent.push({ url, init, headers: new Headers(init.headers) });
      return service(url, init);
    }),
  );
}

const locked = () => jsonAnswer({ kind: "locked", message: "The keychain isn't available: the collection is locked." }, 500);
const keychainHolding = (text: string | null) => {
  let held = text;
  return (request: SentRequest) => {
    if (request.cmd === "session_token_get") return jsonAnswer(held);
    if (request.cmd === "session_token_set") held = (request.args as { token: string }).token;
    if (request.cmd === "session_token_delete") held = null;
    return jsonAnswer(null);
  };
};
const answer = (status: number, body?: unknown, headers: Record<string, string> = {}) =>
  new Response(body === undefined ? null : JSON.stringify(body), {
    status,
    headers: body === undefined ? headers : { "Content-Type": "application/json", ...headers },
  });

type Client = typeof import("./index");
let client: Client;

/** A fresh page: the module state as it is at load. */
async function freshPage(): Promise<Client> {
  vi.resetModules();
  client = await import("./index");
  return client;
}

beforeAll(() => {
  loadBootstrap("main");
  window.__VELMORA_TARGET__ = "linux";
});
beforeEach(async () => {
  localStorage.clear();
  sessionStorage.clear();
  keychain = keychainHolding(null);
  service = () => answer(200, { ok: true });
  stubBoth();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  await freshPage();
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("stored token text", () => {
  it.each([
    [`${origin} abc`, "abc"],
    [`${origin} a b c`, null], // split at the last blank: the origin part is "<origin> a b"
    [` abc`, null],
    [`${origin}/ abc`, null],
    [`https://other.example abc`, null],
    [`${origin}`, null],
  ])("%j gives %j", async (text, token) => {
    const { parseTokenText } = await import("./session-token");
    expect(parseTokenText(text, origin)).toBe(token);
  });
});

describe("cloudRequest failures", () => {
  it.each([
    ["no answer", () => Promise.reject(new TypeError("Failed to fetch")), 0, "offline", "Can't reach Velmora's servers. Check your connection and try again."],
    ["418 without body", () => answer(418), 418, "http_418", "Velmora's servers couldn't do that (error 418). If it keeps happening, write to support@velmora.example."],
    ["500 without body", () => answer(500), 500, "http_500", "Something went wrong on Velmora's servers. Try again in a few minutes, and if it keeps happening, write to support@velmora.example."],
    ["502 without body", () => answer(502), 502, "http_502", "Velmora's servers aren't answering right now. Try again in a few minutes."],
    ["530 without body", () => answer(530), 530, "http_530", "Velmora's servers aren't answering right now. Try again in a few minutes."],
    ["the body's error and message", () => answer(403, { error: "agree_first", message: "Agree first." }), 403, "agree_first", "Agree first."],
    ["the body's code", () => answer(400, { code: "INVALID_CODE" }), 400, "INVALID_CODE", "Velmora's servers couldn't do that (error 400). If it keeps happening, write to support@velmora.example."],
  ])("%s", async (_case, reply, status, code, message) => {
    service = reply;
    const failure = await client.cloudRequest("GET", "/v1/me").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(client.CloudError);
    expect(failure).toMatchObject({ name: "CloudError", status, code, message });
    expect(client.errorText(failure)).toBe(message);
  });

  it("keeps the parsed body as the detail", async () => {
    service = () => answer(409, { error: "taken", id: "x1" });
    await expect(client.cloudRequest("GET", "/v1/x")).rejects.toMatchObject({ detail: { error: "taken", id: "x1" } });
  });
});

describe("cloudRequest", () => {
  it("sends JSON with the program's version and the bearer token", async () => {
    keychain = keychainHolding(`${origin} tok1`);
    service = () => answer(200, { me: 1 });
    expect(await client.cloudRequest("POST", "/v1/thing?x=1", { a: 1 })).toEqual({ me: 1 });
    const [sent] = cloudSent;
    expect(sent!.url).toBe("/v1/thing?x=1");
    expect(sent!.init.method).toBe("POST");
    expect(sent!.init.body).toBe('{"a":1}');
    expect(sent!.init.credentials).toBe("same-origin");
    expect(sent!.headers.get("Content-Type")).toBe("application/json");
    expect(sent!.headers.get("Authorization")).toBe("Bearer tok1");
    expect(sent!.headers.get("X-Velmora-Version")).toBe("0.1.16");
  });

  it("resolves null for 204 and for answers that aren't JSON", async () => {
    service = () => new Response(null, { status: 204 });
    expect(await client.cloudRequest("DELETE", "/v1/x")).toBeNull();
    service = () => new Response("fine", { status: 200, headers: { "Content-Type": "text/plain" } });
    expect(await client.cloudRequest("GET", "/v1/x")).toBeNull();
  });

  it("locks on 426, keeps the lock through a 204, and lifts it on the next answer", async () => {
    service = () => answer(426, { minVersion: "0.2.0", updateUrl: "https://velmora.example/get" });
    await expect(client.cloudRequest("GET", "/v1/me")).rejects.toMatchObject({ status: 426 });
    expect(client.updateLock.current).toEqual({ version: "0.1.16", minVersion: "0.2.0", updateUrl: "https://velmora.example/get" });
    service = () => new Response(null, { status: 204 });
    await client.cloudRequest("POST", "/v1/x");
    expect(client.updateLock.locked).toBe(true);
    service = () => answer(404, { error: "not_found" });
    await client.cloudRequest("GET", "/v1/x").catch(() => {});
    expect(client.updateLock.locked).toBe(false);
    expect(localStorage.getItem("cloud.updateRequired")).toBeNull();
  });

  it("keeps a lock across a reload of the same version only", async () => {
    service = () => answer(426, { updateUrl: 7 });
    await client.cloudRequest("GET", "/v1/me").catch(() => {});
    expect((await freshPage()).updateLock.current).toEqual({ version: "0.1.16", minVersion: null, updateUrl: null });
    localStorage.setItem("cloud.updateRequired", JSON.stringify({ version: "0.1.15", minVersion: "0.1.16", updateUrl: null }));
    expect((await freshPage()).updateLock.locked).toBe(false);
    localStorage.setItem("cloud.updateRequired", "{not json");
    expect((await freshPage()).updateLock.locked).toBe(false);
  });

  it("keeps a rotated token in the keychain, but not while impersonating", async () => {
    keychain = keychainHolding(`${origin} old`);
    service = () => answer(200, {}, { "set-auth-token": "new" });
    await client.cloudRequest("GET", "/v1/me");
    expect(ipcSent.filter((r) => r.cmd === "session_token_set").map((r) => r.args)).toEqual([{ token: `${origin} new` }]);
    service = () => answer(200, {});
    await client.cloudRequest("GET", "/v1/me");
    expect(cloudSent[1]!.headers.get("Authorization")).toBe("Bearer new");

    client.setImpersonationToken("view-as");
    service = () => answer(200, {}, { "set-auth-token": "other" });
    await client.cloudRequest("GET", "/v1/me");
    expect(cloudSent[2]!.headers.get("Authorization")).toBe("Bearer view-as");
    expect(ipcSent.filter((r) => r.cmd === "session_token_set")).toHaveLength(1);
    expect(sessionStorage.getItem("cloud.impersonation")).toBe("view-as");
    client.setImpersonationToken(null);
    expect(sessionStorage.getItem("cloud.impersonation")).toBeNull();
  });
});

describe("the session token on the desktop", () => {
  it("loads once for requests that start together", async () => {
    keychain = keychainHolding(`${origin} tok`);
    await Promise.all([client.cloudRequest("GET", "/a"), client.cloudRequest("GET", "/b"), client.cloudRequest("GET", "/c")]);
    expect(ipcSent.filter((r) => r.cmd === "session_token_get")).toHaveLength(1);
    expect(cloudSent.map((r) => r.headers.get("Authorization"))).toEqual(["Bearer tok", "Bearer tok", "Bearer tok"]);
  });

  it("lets a token stored during a load win", async () => {
    let release!: () => void;
    const held = keychainHolding(`${origin} stale`);
    keychain = (request) => held(request);
    const gate = new Promise<void>((resolve) => (release = resolve));
    vi.mocked(fetch).mockImplementationOnce(async () => {
      await gate;
      return jsonAnswer(`${origin} stale`);
    });
    const loading = client.sessionToken();
    await settle();
    await client.storeSessionToken("fresh");
    release();
    expect(await loading).toBe("fresh");
    expect(await client.sessionToken()).toBe("fresh");
  });

  it.each([
    ["keychain only", `${origin} k`, null, "k", null, []],
    ["both: the web copy goes", `${origin} k`, `${origin} w`, "k", null, []],
    ["web copy only: moved into the keychain", null, `${origin} w`, "w", null, [`${origin} w`]],
    ["a text of another origin stays in the keychain", `https://elsewhere.example k`, null, null, null, []],
  ])("%s", async (_case, keychainText, webText, token, webAfter, moved) => {
    keychain = keychainHolding(keychainText);
    if (webText) localStorage.setItem("cloud.token", webText);
    expect(await client.sessionToken()).toBe(token);
    expect(localStorage.getItem("cloud.token")).toBe(webAfter);
    expect(ipcSent.filter((r) => r.cmd === "session_token_set").map((r) => (r.args as { token: string }).token)).toEqual(moved);
    expect(client.keychainState.problem).toBeNull();
  });

  it("with a locked keychain uses last run's web copy once, deletes it and asks to tell the user", async () => {
    keychain = locked;
    localStorage.setItem("cloud.token", `${origin} w`);
    await client.cloudRequest("GET", "/v1/me");
    expect(cloudSent[0]!.headers.get("Authorization")).toBe("Bearer w");
    expect(localStorage.getItem("cloud.token")).toBeNull();
    const state = client.keychainState;
    expect([state.problem, state.detail, state.leftover, state.holding, state.shouldNotify]).toEqual(["locked", "the collection is locked.", ["token"], true, true]);
    state.tell();
    expect(state.shouldNotify).toBe(false);
    // The keychain isn't asked again this run.
    await client.storeSessionToken("next");
    expect(ipcSent.filter((r) => r.cmd !== "session_token_get")).toHaveLength(0);
    expect(localStorage.getItem("cloud.token")).toBeNull();
  });

  it("keeps the web copy when the user chose to, and writes or deletes it as the choice changes", async () => {
    keychain = locked;
    localStorage.setItem("secrets.keepUnencrypted", "1");
    localStorage.setItem("cloud.token", `${origin} w`);
    await freshPage();
    expect(await client.sessionToken()).toBe("w");
    expect(localStorage.getItem("cloud.token")).toBe(`${origin} w`);
    expect(client.keychainState.shouldNotify).toBe(false);
    client.keychainState.setKeepUnencrypted(false);
    expect(localStorage.getItem("cloud.token")).toBeNull();
    expect(localStorage.getItem("secrets.keepUnencrypted")).toBeNull();
    await client.storeSessionToken("rotated");
    expect(client.keychainState.holding).toBe(true);
    client.keychainState.setKeepUnencrypted(true);
    expect(localStorage.getItem("cloud.token")).toBe(`${origin} rotated`);
    expect(client.keychainState.holding).toBe(false);
  });

  it("forgets a token from the keychain on null", async () => {
    keychain = keychainHolding(`${origin} k`);
    await client.storeSessionToken(null);
    expect(ipcSent.map((r) => r.cmd)).toEqual(["session_token_delete"]);
    expect(await client.sessionToken()).toBeNull();
  });

  it("maps the failure kinds, counting only the first", () => {
    const state = client.keychainState;
    state.failed({ kind: "unsupported", message: "The keychain isn't available: no D-Bus." });
    state.failed({ kind: "locked", message: "later" });
    expect([state.problem, state.detail]).toEqual(["none", "no D-Bus."]);
    state.reset();
    state.failed({ kind: "failed", message: "oops" });
    expect(state.problem).toBe("failed");
  });
});
