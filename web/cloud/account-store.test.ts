// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { VelmoraIpc } from "../../framework/page/core";
import { jsonAnswer, loadBootstrap, settle } from "../../framework/page/testing";

// The account store inside the desktop program, with the keychain and the
// opener behind a stubbed ipc scheme and the service behind the same fetch.

interface Call {
  url: string;
  method: string;
  headers: Headers;
  body: unknown;
}
type Route = (call: Call) => Response | Promise<Response>;

const origin = location.origin;
let routes: Record<string, Route>;
let calls: Call[];
let ipcCalls: { cmd: string; args: unknown }[];
let ipc: VelmoraIpc;
let keychain: string | null;

const json = (status: number, body?: unknown, headers: Record<string, string> = {}) =>
  new Response(body === undefined ? null : JSON.stringify(body), {
    status,
    headers: body === undefined ? headers : { "Content-Type": "application/json", ...headers },
  });
const me = (name = "Ada", extra: Record<string, unknown> = {}) => ({
  user: { userId: `u-${name}`, name, email: `${name.toLowerCase()}@example.com` },
  orgs: [],
  admin: false,
  library: null,
  impersonatedBy: null,
  ...extra,
});

function stub(): void {
  calls = [];
  ipcCalls = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string, init: RequestInit) => {
      const url = String(input);
      if (url.startsWith("ipc://")) {
        const cmd = decodeURIComponent(url.replace("ipc://localhost/", ""));
        const args = init.body ? JSON.parse(String(init.body)) : undefined;
        ipcCalls.push({ cmd, args });
        if (cmd === "session_token_get") return jsonAnswer(keychain);
        if (cmd === "session_token_set") keychain = (args as { token: string }).token;
        if (cmd === "session_token_delete") keychain = null;
        return jsonAnswer(null);
      }
      const call: Call = {
        url,
        method: init.method ?? "GET",
        headers: new Headers(init.headers),
        body: init.body ? JSON.parse(String(init.body)) : undefined,
      };
      calls.push(call);
      const route = routes[`${call.method} ${url.split("?")[0]}`];
      return route ? route(call) : json(404, { error: "not_found" });
    }),
  );
}

type Store = typeof import("./account-store");
let store: Store;

async function freshPage(): Promise<Store> {
  vi.resetModules();
  store = await import("./account-store");
  return store;
}

beforeAll(() => {
  ipc = loadBootstrap("main");
  window.__VELMORA_TARGET__ = "linux";
});
beforeEach(async () => {
  localStorage.clear();
  sessionStorage.clear();
  keychain = null;
  routes = { "GET /v1/me": () => json(200, me()) };
  stub();
  await freshPage();
});
afterEach(() => vi.unstubAllGlobals());

const sent = (key: string) => calls.filter((call) => `${call.method} ${call.url.split("?")[0]}` === key);

describe("signing in with e-mail and two steps", () => {
  it("keeps the rotated token and the two-step token, then loads the account", async () => {
    routes["POST /api/auth/sign-in/email"] = () => json(200, { twoFactorRedirect: true, twoFactorToken: "2fa-token" });
    routes["POST /api/auth/two-factor/verify-totp"] = () => json(200, { ok: true }, { "set-auth-token": "session-1" });
    const { accountStore } = store;
    expect(await accountStore.signIn("ada@example.com", "password1")).toBe("code");
    expect(accountStore.signedIn).toBe(false);
    await accountStore.finishSignIn(" 123 456 ", false);
    const [verify] = sent("POST /api/auth/two-factor/verify-totp");
    expect(verify!.body).toEqual({ code: "123456" });
    expect(verify!.headers.get("X-Velmora-Two-Factor")).toBe("2fa-token");
    expect(keychain).toBe(`${origin} session-1`);
    expect(sent("GET /v1/me")[0]!.headers.get("Authorization")).toBe("Bearer session-1");
    expect([accountStore.status, accountStore.me?.user.name]).toEqual(["signedIn", "Ada"]);
    expect(JSON.parse(localStorage.getItem("cloud.account")!).user.name).toBe("Ada");
  });

  it.each([
    [429, "INVALID_CODE", "Too many tries at once. Wait 10 seconds, then try again."],
    [401, "INVALID_CODE", "That code didn't work. Type the one your authenticator app shows now."],
    [401, "INVALID_BACKUP_CODE", "That backup code didn't work. Each backup code works only once, so check it or try another."],
    [403, "ACCOUNT_TEMPORARILY_LOCKED", "Too many wrong codes. Wait 15 minutes, then sign in again."],
    [403, "SESSION_NOT_FRESH", "You signed in on this device more than a day ago. Sign out and back in, then try again."],
    [400, "SOMETHING_ELSE", "the service's own"],
  ])("a two-step %i %s says %j", async (status, code, text) => {
    routes["POST /api/auth/two-factor/verify-backup-code"] = () => json(status, { code, message: "the service's own" });
    await expect(store.accountStore.finishSignIn("abcd-efgh", true)).rejects.toMatchObject({ status, code, message: text });
  });

  it("turns a 404 from an e-mail code request into the no-mail text", async () => {
    await expect(store.accountStore.requestReset("ada@example.com")).rejects.toMatchObject({
      status: 404,
      code: "no_email",
      message: "Velmora's servers can't send email yet, so there's no code to send. Write to us for help.",
    });
  });
});

describe("refresh", () => {
  it("goes offline on a failure with a cached account, and signs out on 401", async () => {
    localStorage.setItem("cloud.account", JSON.stringify(me()));
    keychain = `${origin} tok`;
    const { accountStore } = await freshPage();
    expect(accountStore.status).toBe("checking");
    routes["GET /v1/me"] = () => Promise.reject(new TypeError("offline"));
    await accountStore.refresh();
    expect([accountStore.status, accountStore.signedIn, accountStore.error]).toEqual([
      "offline",
      true,
      "Can't reach Velmora's servers. Check your connection and try again.",
    ]);
    routes["GET /v1/me"] = () => json(401, { error: "unauthorized" });
    await accountStore.refresh();
    expect([accountStore.status, accountStore.me, localStorage.getItem("cloud.account"), keychain]).toEqual(["signedOut", null, null, null]);
  });

  it("drops a view-as token that gets 401 and comes back as the operator", async () => {
    localStorage.setItem("cloud.account", JSON.stringify(me("Operator", { admin: true })));
    sessionStorage.setItem("cloud.impersonation", "view-as");
    keychain = `${origin} operator-token`;
    const { accountStore } = await freshPage();
    routes["GET /v1/me"] = (call) =>
      call.headers.get("Authorization") === "Bearer view-as" ? json(401, { error: "expired" }) : json(200, me("Operator", { admin: true }));
    await accountStore.refresh();
    expect([accountStore.status, accountStore.me?.user.name, sessionStorage.getItem("cloud.impersonation")]).toEqual(["signedIn", "Operator", null]);
  });

  it("does nothing while signed out", async () => {
    await store.accountStore.refresh();
    expect(calls).toHaveLength(0);
  });
});

describe("signInThroughBrowser", () => {
  const startUrl = () => new URL((ipcCalls.find((call) => call.cmd === "plugin:opener|open_url")!.args as { url: string }).url);
  const deliver = (...urls: string[]) => ipc.deliver([{ t: "e", event: "deep-link://new-url", payload: urls }]);
  // The browser opens after the challenge is made (Web Crypto, which a busy machine may take a
  // while over) and the link listener is in place; a link delivered before then would be lost.
  const opened = async () => {
    await vi.waitFor(() => expect(ipcCalls.some((call) => call.cmd === "plugin:opener|open_url")).toBe(true), { timeout: 60_000 });
    await settle();
  };

  it("opens the start page with a challenge and redeems the code of the deep link with its verifier", async () => {
    routes["POST /api/auth/app-sign-in/redeem"] = () => json(200, { ok: true }, { "set-auth-token": "browser-session" });
    const signing = store.accountStore.signInThroughBrowser("google");
    await opened();
    const start = startUrl();
    expect(start.pathname).toBe("/api/auth/app-sign-in/start");
    expect(start.searchParams.get("provider")).toBe("google");
    const challenge = start.searchParams.get("challenge")!;
    expect(challenge).toMatch(/^[A-Za-z0-9_-]{43}$/);
    deliver("velmora://shared", "velmora://signed-in?code=one-time");
    await signing;
    const [redeem] = sent("POST /api/auth/app-sign-in/redeem");
    const { code, verifier } = redeem!.body as { code: string; verifier: string };
    expect(code).toBe("one-time");
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier)));
    expect(Buffer.from(digest).toString("base64url")).toBe(challenge);
    expect(keychain).toBe(`${origin} browser-session`);
    expect(store.accountStore.status).toBe("signedIn");
  });

  it.each([
    ["velmora://signed-in?error=access_denied", { name: "SignInCancelled", message: "Sign-in cancelled." }],
    ["velmora://signed-in?error=Server_Error&error_description=The+provider+is+down.", { status: 403, code: "server_error", message: "The provider is down." }],
    ["velmora://signed-in?error=temporarily_unavailable", { status: 403, message: "That sign-in didn't work. Try again, or use your email." }],
  ])("%s ends the wait with %j", async (link, failure) => {
    const signing = store.accountStore.signInThroughBrowser("google");
    await opened();
    deliver("velmora://signed-in", "not a url", link);
    await expect(signing).rejects.toMatchObject(failure);
    expect(sent("POST /api/auth/app-sign-in/redeem")).toHaveLength(0);
  });

  it("settles an earlier wait with no result, and drops a late link", async () => {
    const first = store.accountStore.signInThroughBrowser("google");
    const firstFailure = first.catch((error: unknown) => error);
    await opened();
    store.accountStore.cancelBrowserSignIn();
    expect(await firstFailure).toBeInstanceOf(store.SignInCancelled);
    deliver("velmora://signed-in?code=late");
    await settle();
    expect(sent("POST /api/auth/app-sign-in/redeem")).toHaveLength(0);
  });
});

describe("the upload gate", () => {
  it("asks the registered dialog only when the account must agree", async () => {
    const { accountStore } = store;
    routes["GET /v1/me"] = () => json(200, me("Ada", { mustAgree: true }));
    routes["POST /api/auth/sign-in/email"] = () => json(200, {}, { "set-auth-token": "t" });
    await accountStore.signIn("ada@example.com", "password1");
    expect(await accountStore.agreeFirst()).toBe(false);
    const dialog = vi.fn(async () => true);
    const unregister = accountStore.registerAgreementDialog(dialog);
    expect(await accountStore.agreeFirst()).toBe(true);
    unregister();
    routes["GET /v1/me"] = () => json(200, me());
    await accountStore.refresh();
    expect(await accountStore.agreeFirst()).toBe(true);
    expect(dialog).toHaveBeenCalledTimes(1);
  });

  it("names the refusal of sharing_off and agree_first and refreshes", async () => {
    const { accountStore } = store;
    const { CloudError } = await import("./errors");
    expect(accountStore.uploadRefusal(new CloudError(403, "sharing_off", "x"))).toBe("Your organization has turned off sharing from Velmora.");
    expect(accountStore.uploadRefusal(new CloudError(403, "agree_first", "x"))).toBe("Agree to the acceptable use policy first.");
    expect(accountStore.uploadRefusal(new CloudError(500, "http_500", "x"))).toBeNull();
    expect(accountStore.uploadRefusal(new Error("x"))).toBeNull();
  });
});
