import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium, type Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { App, deepFindScript, until } from "./driver";
import { SessionBus } from "./shell-keyring";
import { installTestBrowser } from "./support/test-browser";

// Signing in with a provider from the program: the page opens the service's start page through
// the opener (here a test "browser" made the desktop's default for http and https), a real
// Chromium goes through a loopback OAuth provider to the service's landing page, whose deep link
// the test hands to xdg-open as a browser would; the handler the deep-link plugin registered
// starts a second copy, which forwards the link to the running program. The program's own sign-in
// dialog and account menu talk to the test's service, named to the pages by VELMORA_TEST_CLOUD.

let cloud: CloudService;
let provider: Server;
let providerOrigin: string;
let browser: Browser;
let bus: SessionBus;
let app: App;
let openedUrls: () => string[] = () => [];
let verdict: "allow" | "deny" | "fail" = "allow";

function startProvider(): Promise<string> {
  provider = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://x");
    if (url.pathname === "/authorize") {
      const back = new URL(url.searchParams.get("redirect_uri")!);
      back.searchParams.set("state", url.searchParams.get("state")!);
      if (verdict === "allow") back.searchParams.set("code", "provider-code");
      else if (verdict === "deny") back.searchParams.set("error", "access_denied");
      else {
        back.searchParams.set("error", "server_error");
        back.searchParams.set("error_description", "The provider is down for maintenance.");
      }
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end(`<!doctype html><title>Provider</title><a id="continue" href="${back.href.replace(/&/g, "&amp;")}">Continue as Gina</a>`);
    } else if (url.pathname === "/token" && req.method === "POST") {
      let body = "";
      req.on("data", (chunk) => (body += chunk));
      req.on("end", () => {
        const form = new URLSearchParams(body);
        const ok = form.get("code") === "provider-code" && (form.get("code_verifier") ?? "").length >= 43;
        res.writeHead(ok ? 200 : 400, { "Content-Type": "application/json" });
        res.end(JSON.stringify(ok ? { access_token: "provider-access", token_type: "Bearer" } : { error: "invalid_grant" }));
      });
    } else if (url.pathname === "/userinfo" && req.headers.authorization === "Bearer provider-access") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ sub: "g-1234", email: "gina@example.com", email_verified: true, name: "Gina" }));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((done) =>
    provider.listen(0, "127.0.0.1", () => {
      const address = provider.address();
      done(`http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`);
    }),
  );
}

/** A home whose desktop opens http and https links with a script that writes them down. */
function homeWithTestBrowser(): string {
  const home = mkdtempSync(join(tmpdir(), "velmora-e2e-signin-"));
  openedUrls = installTestBrowser(home);
  return home;
}

function xdgOpen(link: string): Promise<number | null> {
  return new Promise((done) => {
    const child = spawn("xdg-open", [link], { env: app.env, stdio: "ignore" });
    child.on("close", done);
  });
}

/** The sign-in dialog and the account menu of the main page, as the user sees them. */
const ui = `${deepFindScript}
  const signIn = () => deepFind("velmora-sign-in-dialog");
  const dialog = () => signIn()?.shadowRoot?.querySelector("sl-dialog");
  const menu = () => deepFind("velmora-account-menu")?.shadowRoot;
  const seen = () => {
    const d = signIn()?.shadowRoot;
    const provider = d?.querySelector('sl-button[data-provider="google"]');
    return {
      open: !!dialog()?.open,
      provider: provider ? provider.textContent.trim() : null,
      providerEnabled: !!provider && !provider.disabled,
      waiting: !!d?.querySelector(".wait"),
      error: d?.querySelector(".error")?.textContent.trim() ?? null,
      menuLabel: menu()?.querySelector(".trigger")?.getAttribute("aria-label") ?? null,
      menuEmail: menu()?.querySelector("sl-menu-label")?.textContent.trim() ?? null,
    };
  };`;

interface Seen {
  open: boolean;
  provider: string | null;
  providerEnabled: boolean;
  waiting: boolean;
  error: string | null;
  menuLabel: string | null;
  menuEmail: string | null;
}

const seen = () => app.run<Seen>(`${ui} return seen();`);

/**
 * Opens the sign-in dialog from the account menu and clicks "Continue with Google"; gives the
 * start page the test browser was handed.
 */
async function startSignIn(): Promise<URL> {
  const before = openedUrls().length;
  await until("the account menu to offer sign-in", () =>
    app.run<boolean>(
      `${ui}
       const open = menu()?.querySelector("sl-dropdown");
       const item = menu()?.querySelector('sl-menu-item[value="sign-in"]');
       if (!open || !item) return false;
       await open.show();
       item.click();
       return true;`,
    ),
  60_000);
  const shown = await until("the dialog with its providers", async () => {
    const now = await seen();
    return now.open && now.providerEnabled && now;
  }, 60_000);
  expect(shown.provider).toBe("Continue with Google");
  await app.run(`${ui} signIn().shadowRoot.querySelector('sl-button[data-provider="google"]').click();`);
  expect(await until("the dialog to wait for the browser", async () => (await seen()).waiting || undefined, 60_000)).toBe(true);
  const url = await until("the start page in the test browser", async () => openedUrls()[before], 60_000);
  return new URL(url);
}

/** Goes through the provider in Chromium and gives the landing page's deep link. */
async function throughTheBrowser(start: URL): Promise<string> {
  const page = await browser.newPage();
  try {
    await page.goto(start.href);
    await page.locator("#continue").click();
    await page.waitForURL((url) => url.pathname === "/app-sign-in", { timeout: 60_000 });
    return (await page.locator("velmora-sign-in-return-page sl-button").getAttribute("href", { timeout: 60_000 }))!;
  } finally {
    await page.close();
  }
}

/** What the dialog and the menu show once the dialog no longer waits for the browser. */
const settled = () =>
  until("the sign-in to end", async () => {
    const now = await seen();
    return !now.waiting && (!now.open || now.providerEnabled) && now;
  }, 60_000);

beforeAll(async () => {
  providerOrigin = await startProvider();
  cloud = await CloudService.start({
    mail: false,
    config: {
      providers: {
        google: {
          authorizeUrl: `${providerOrigin}/authorize`,
          tokenUrl: `${providerOrigin}/token`,
          userinfoUrl: `${providerOrigin}/userinfo`,
          clientId: "velmora-test",
          clientSecret: "test-secret",
        },
      },
    },
  });
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
  bus = await SessionBus.start(true);
  app = await App.start({
    home: homeWithTestBrowser(),
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address, VELMORA_TEST_CLOUD: cloud.origin },
  });
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
}, 180_000);
afterAll(async () => {
  await app?.stop();
  bus?.stop();
  await browser?.close();
  await cloud?.stop();
  provider?.close();
});

describe("signing in with a provider through the browser", () => {
  // The dialog stays open after a refusal or a failure; the next sign-in starts from the menu again.
  const closeDialog = () => app.run(`${ui} await dialog()?.hide();`);

  it("ends silently when the user says no at the provider", async () => {
    verdict = "deny";
    const link = await throughTheBrowser(await startSignIn());
    expect(link).toContain("error=access_denied");
    await xdgOpen(link);
    expect(await settled()).toMatchObject({ open: true, error: null, providerEnabled: true });
    expect(await app.invoke("session_token_get")).toBeNull();
    await closeDialog();
  });

  it("shows the provider's description of another failure", async () => {
    verdict = "fail";
    const link = await throughTheBrowser(await startSignIn());
    await xdgOpen(link);
    expect(await settled()).toMatchObject({ open: true, error: "The provider is down for maintenance.", providerEnabled: true });
    await closeDialog();
  });

  it("opens the start page, and the deep link from the landing page closes the dialog and puts the name in the menu", async () => {
    verdict = "allow";
    const start = await startSignIn();
    expect(start.origin + start.pathname).toBe(`${cloud.origin}/api/auth/app-sign-in/start`);
    expect(start.searchParams.get("provider")).toBe("google");
    expect(start.searchParams.get("challenge")).toMatch(/^[A-Za-z0-9_-]{43}$/);

    const link = await throughTheBrowser(start);
    expect(link).toMatch(/^velmora:\/\/signed-in\?code=[A-Za-z0-9_%-]+$/);
    await xdgOpen(link);
    expect(await settled()).toMatchObject({ open: false, error: null });
    const menu = await until("the name in the account menu", async () => {
      const now = await seen();
      return now.menuLabel === "Gina" && now;
    }, 60_000);
    expect(menu.menuEmail).toBe("gina@example.com");
    const stored = await app.invoke<string | null>("session_token_get");
    expect(stored?.startsWith(`${cloud.origin} `)).toBe(true);
  });
});
