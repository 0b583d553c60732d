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
  const cookies: string[] = [];
  const back = await browse(url, cookies);
  expect(back.toString()).toBe(`${cloud.origin}/library?signin=done`);
  const session = cookies.find((c) => c.startsWith("velmora_session="))!;
  expect(session).toBeTruthy();
  const me = await (await fetch(`${cloud.origin}/v1/me`, { headers: { Cookie: session } })).json();
  expect(me.user.email).toBe("carol@example.com");

  provider.refuse("access_denied");
  const refused = await browse((await (await fetch(`${cloud.origin}/api/auth/sign-in/social`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Origin: cloud.origin },
    body: JSON.stringify({ provider: "google", callbackURL: "/", errorCallbackURL: "/?signin=error" }),
  })).json()).url);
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
    const waiting = fetch(callback.headers.get("location")!, { redirect: "manual" }).finally(() => {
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
