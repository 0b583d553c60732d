// Sign-in through a provider, end to end over HTTP: the program's round trip through the landing
// page with PKCE, the web page's round trip with a cookie, and the refusals on the way.
import { createHash, randomBytes } from "node:crypto";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { OAuthProvider } from "../servers/oauth-provider";

let provider: OAuthProvider;
let cloud: CloudService;
const app = { "X-Velmora-Version": "0.1.16", Origin: "app://localhost" };

beforeAll(async () => {
  provider = await OAuthProvider.start();
  cloud = await CloudService.start({ config: { providers: { google: provider.config() } } });
});
afterAll(async () => {
  await cloud?.stop();
  await provider?.stop();
});

function pkce() {
  const verifier = randomBytes(32).toString("base64url");
  return { verifier, challenge: createHash("sha256").update(verifier).digest("base64url") };
}

/** Follows redirects by hand, as a browser would, until one leaves for a page; answers its URL. */
async function browse(start: string, cookies: string[] = []): Promise<URL> {
  let url = new URL(start);
  for (let hop = 0; hop < 10; hop++) {
    const answer = await fetch(url, { redirect: "manual", headers: { Cookie: cookies.join("; ") } });
    for (const cookie of answer.headers.getSetCookie()) cookies.push(cookie.split(";")[0]!);
    const next = answer.headers.get("location");
    if (answer.status !== 302 || !next) return url;
    url = new URL(next, url);
  }
  throw new Error("too many redirects");
}

/** The cookies a start answer gives its browser, as a Cookie header's pairs. */
function startCookies(answer: Response): string[] {
  return answer.headers.getSetCookie().map((cookie) => cookie.split(";")[0]!);
}

/**
 * Starts the program's sign-in in a browser of its own and goes through the provider, but stops
 * short of the service's callback: answers the callback's address and the browser's cookies.
 */
async function upToTheCallback(email: string): Promise<{ callback: string; cookies: string[] }> {
  provider.signInAs({ email, name: email.split("@")[0] });
  const start = await fetch(`${cloud.origin}/api/auth/app-sign-in/start?provider=google&challenge=${pkce().challenge}`, {
    redirect: "manual",
  });
  const atProvider = await fetch(start.headers.get("location")!, { redirect: "manual" });
  const callback = atProvider.headers.get("location")!;
  expect(new URL(callback).pathname).toBe("/api/auth/callback/google");
  return { callback, cookies: startCookies(start) };
}

async function redeem(code: string, verifier: string) {
  return fetch(`${cloud.origin}/api/auth/app-sign-in/redeem`, {
    method: "POST",
    headers: { ...app, "Content-Type": "application/json" },
    body: JSON.stringify({ code, verifier }),
  });
}

describe("the program's sign-in through the browser", () => {
  test("reaches the landing page with a code that only the verifier's holder can redeem, once", async () => {
    const { verifier, challenge } = pkce();
    expect(challenge).toHaveLength(43);
    provider.signInAs({ email: "ann@example.com", name: "Ann" });
    const landing = await browse(`${cloud.origin}/api/auth/app-sign-in/start?provider=google&challenge=${challenge}`);
    expect(landing.pathname).toBe("/app-sign-in");
    const code = landing.searchParams.get("code")!;
    expect(code).toBeTruthy();
    // The service exchanged the provider's code with its own PKCE verifier.
    expect(provider.tokenRequests.at(-1)!["code_verifier"]).toMatch(/^[\w-]{43}$/);
    // The landing page is the web build's entry page, with its page policy.
    const page = await fetch(landing);
    expect(page.status).toBe(200);
    expect(page.headers.get("content-security-policy")).toContain("script-src 'self'");
    expect(await page.text()).toContain("<script");

    const answer = await redeem(code, verifier);
    expect(answer.status).toBe(200);
    const token = answer.headers.get("set-auth-token")!;
    expect(token).toHaveLength(43);
    expect(JSON.stringify(await answer.json())).not.toContain(token);
    const me = await (await fetch(`${cloud.origin}/v1/me`, { headers: { ...app, Authorization: `Bearer ${token}` } })).json();
    expect(me.user).toMatchObject({ email: "ann@example.com", name: "Ann", emailVerified: true });
    expect((await redeem(code, verifier)).status).toBe(400);

    // Another sign-in's code with the wrong verifier is refused and used up.
    provider.signInAs({ email: "ann@example.com" });
    const second = pkce();
    const again = await browse(`${cloud.origin}/api/auth/app-sign-in/start?provider=google&challenge=${second.challenge}`);
    const stolen = again.searchParams.get("code")!;
    expect((await redeem(stolen, verifier)).status).toBe(400);
    expect((await redeem(stolen, second.verifier)).status).toBe(400);
  });

  test("carries the provider's refusal and the service's own to the landing page", async () => {
    const { challenge } = pkce();
    provider.refuse("access_denied");
    const denied = await browse(`${cloud.origin}/api/auth/app-sign-in/start?provider=google&challenge=${challenge}`);
    expect(denied.pathname).toBe("/app-sign-in");
    expect(denied.searchParams.get("error")).toBe("access_denied");

    provider.refuse("server_error", "The provider is down.");
    const broken = await browse(`${cloud.origin}/api/auth/app-sign-in/start?provider=google&challenge=${challenge}`);
    expect(broken.searchParams.get("error_description")).toBe("The provider is down.");

    const short = await browse(`${cloud.origin}/api/auth/app-sign-in/start?provider=google&challenge=abc`);
    expect(short.searchParams.get("error")).toBe("invalid_request");

    // An account made with a password whose address isn't confirmed isn't taken over.
    await fetch(`${cloud.origin}/api/auth/sign-up/email`, {
      method: "POST",
      headers: { ...app, "Content-Type": "application/json" },
      body: JSON.stringify({ name: "Bob", email: "bob@example.com", password: "password1" }),
    });
    provider.signInAs({ email: "bob@example.com", name: "Mallory" });
    const taken = await browse(`${cloud.origin}/api/auth/app-sign-in/start?provider=google&challenge=${challenge}`);
    expect(taken.searchParams.get("error")).toBe("account_not_linked");
    expect(taken.searchParams.get("error_description")).toContain("isn't confirmed yet");
  });

  test("a provider's answer in another shape than expected ends on the landing page, never in a failure of the service", async () => {
    const { challenge } = pkce();
    const deep = "[".repeat(100_000) + "]".repeat(100_000);
    const answers: [string, string, string | null][] = [
      ["a text where a boolean belongs", `{"sub":"s-text","email":"text@example.com","email_verified":"true"}`, null],
      ["a number as the subject", `{"id":12345,"email":"number@example.com","email_verified":true}`, null],
      ["an object as the subject", `{"sub":{"a":1},"id":[1],"email":"object@example.com"}`, "invalid_userinfo"],
      ["a deep value", `{"sub":"s-deep","email":"deep@example.com","x":${deep}}`, "invalid_userinfo"],
      ["not JSON", "<html>", "invalid_userinfo"],
    ];
    for (const [what, userinfo, error] of answers) {
      provider.signInAs({ email: "unused@example.com", userinfo });
      const landing = await browse(`${cloud.origin}/api/auth/app-sign-in/start?provider=google&challenge=${challenge}`);
      expect(landing.pathname, what).toBe("/app-sign-in");
      expect(landing.searchParams.get("error"), what).toBe(error);
      if (!error) expect(landing.searchParams.get("code"), what).toBeTruthy();
    }
    expect((await fetch(`${cloud.origin}/health`)).status).toBe(200);
  });
});

describe("a return to the callback is taken only in the browser that started the sign-in", () => {
  test("ties the state to the starting browser with a short-lived cookie for the callback alone", async () => {
    const { cookies } = await upToTheCallback("dana@example.com");
    const start = await fetch(`${cloud.origin}/api/auth/app-sign-in/start?provider=google&challenge=${pkce().challenge}`, {
      redirect: "manual",
    });
    const [cookie] = start.headers.getSetCookie();
    expect(cookie).toMatch(/^velmora_sign_in=[0-9a-f]{64}; Path=\/api\/auth\/callback\/; HttpOnly; SameSite=Lax; Max-Age=600$/);
    expect(cookies[0]).not.toBe(cookie!.split(";")[0]);
  });

  test("someone else's state signs nobody in, and leaves both sign-ins able to finish", async () => {
    // Mallory goes through the provider in her browser and hands her callback address to Ann.
    const mallory = await upToTheCallback("mallory@example.com");
    const ann = await upToTheCallback("ann@example.com");
    const visits: [string, string[]][] = [
      ["with no cookie", []],
      ["with the cookie of the visitor's own sign-in", ann.cookies],
      ["with a made-up cookie", ["velmora_sign_in=" + "0".repeat(64)]],
    ];
    for (const [what, cookies] of visits) {
      const exchanges = provider.tokenRequests.length;
      const answer = await fetch(mallory.callback, { redirect: "manual", headers: { Cookie: cookies.join("; ") } });
      expect(answer.status, what).toBe(302);
      const landing = new URL(answer.headers.get("location")!, cloud.origin);
      expect(landing.pathname, what).toBe("/app-sign-in");
      expect(landing.searchParams.get("error"), what).toBe("invalid_state");
      expect(landing.searchParams.get("error_description"), what).toBe("That sign-in wasn't started in this browser. Try again.");
      expect(landing.searchParams.get("code"), what).toBeNull();
      // Neither a session nor a cleared cookie: the visitor's own sign-in may still be under way.
      expect(answer.headers.getSetCookie(), what).toEqual([]);
      expect(provider.tokenRequests.length, what).toBe(exchanges);
    }

    // Each browser finishes its own sign-in, once; its cookie is cleared on the way.
    for (const [who, own] of [["mallory", mallory], ["ann", ann]] as const) {
      const answer = await fetch(own.callback, { redirect: "manual", headers: { Cookie: own.cookies.join("; ") } });
      expect(answer.headers.getSetCookie(), who).toEqual(["velmora_sign_in=; Path=/api/auth/callback/; HttpOnly; SameSite=Lax; Max-Age=0"]);
      expect(new URL(answer.headers.get("location")!, cloud.origin).searchParams.get("code"), who).toBeTruthy();
      const again = await fetch(own.callback, { redirect: "manual", headers: { Cookie: own.cookies.join("; ") } });
      expect(new URL(again.headers.get("location")!, cloud.origin).searchParams.get("error"), who).toBe("invalid_state");
    }
  });

  test("a web page's return without its browser's cookie starts no session", async () => {
    const start = await fetch(`${cloud.origin}/api/auth/sign-in/social`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Origin: cloud.origin },
      body: JSON.stringify({ provider: "google", callbackURL: "/library" }),
    });
    provider.signInAs({ email: "mallory@example.com" });
    const atProvider = await fetch((await start.json()).url, { redirect: "manual" });
    const answer = await fetch(atProvider.headers.get("location")!, { redirect: "manual" });
    expect(new URL(answer.headers.get("location")!, cloud.origin).searchParams.get("error")).toBe("invalid_state");
    expect(answer.headers.getSetCookie().some((c) => c.startsWith("velmora_session="))).toBe(false);
  });
});

test("a web page's sign-in returns to its own address with a session cookie", async () => {
  const start = await fetch(`${cloud.origin}/api/auth/sign-in/social`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Origin: cloud.origin },
    body: JSON.stringify({
      provider: "google",
      callbackURL: `${cloud.origin}/library?signin=done`,
      errorCallbackURL: `${cloud.origin}/?signin=error`,
    }),
  });
  expect(start.status).toBe(200);
  const { url } = await start.json();
  provider.signInAs({ email: "carol@example.com", name: "Carol" });
  const cookies = startCookies(start);
  const back = await browse(url, cookies);
  expect(back.toString()).toBe(`${cloud.origin}/library?signin=done`);
  const session = cookies.find((c) => c.startsWith("velmora_session="))!;
  expect(session).toBeTruthy();
  const me = await (await fetch(`${cloud.origin}/v1/me`, { headers: { Cookie: session } })).json();
  expect(me.user.email).toBe("carol@example.com");

  provider.refuse("access_denied");
  const second = await fetch(`${cloud.origin}/api/auth/sign-in/social`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Origin: cloud.origin },
    body: JSON.stringify({ provider: "google", callbackURL: "/", errorCallbackURL: "/?signin=error" }),
  });
  const refused = await browse((await second.json()).url, startCookies(second));
  expect(refused.pathname).toBe("/");
  expect(refused.searchParams.get("signin")).toBe("error");
  expect(refused.searchParams.get("error")).toBe("access_denied");
});

test("a sign-in waiting on a provider that doesn't answer holds up no other request", async () => {
  // A token endpoint that takes the request and never answers.
  let asked!: () => void;
  const tokenAsked = new Promise<void>((done) => (asked = done));
  const silent = createServer(() => asked());
  await new Promise<void>((done) => silent.listen(0, "127.0.0.1", done));
  const port = (silent.address() as AddressInfo).port;
  // One request thread: a call that blocked it would leave nothing to answer /health.
  const single = await CloudService.start({
    config: { providers: { google: { ...provider.config(), tokenUrl: `http://127.0.0.1:${port}/token` } } },
    args: ["--threads", "1"],
  });
  try {
    provider.signInAs({ email: "ann@example.com" });
    const start = await fetch(`${single.origin}/api/auth/app-sign-in/start?provider=google&challenge=${pkce().challenge}`, {
      redirect: "manual",
    });
    const callback = await fetch(start.headers.get("location")!, { redirect: "manual" });
    let callbackEnded = false;
    const waiting = fetch(callback.headers.get("location")!, {
      redirect: "manual",
      headers: { Cookie: startCookies(start).join("; ") },
    }).finally(() => {
      callbackEnded = true;
    });
    await tokenAsked;
    const health = await fetch(`${single.origin}/health`);
    expect(health.status).toBe(200);
    expect(callbackEnded).toBe(false);
    silent.closeAllConnections();
    await waiting.catch(() => undefined);
  } finally {
    await single.stop();
    silent.close();
  }
});
