// Signing in through the sign-in dialog of the web pages that velmora-cloud serves: e-mail and
// password, the two-step code (computed here from the account's secret), a backup code that
// works once, the wrong-code and too-many-tries texts, and a password reset with the code from
// the service's outbox.
import { createHmac } from "node:crypto";
import { afterAll, beforeAll, describe, expect, inject, it, onTestFinished } from "vitest";
import type { Browser, Page } from "playwright-core";
import { CloudService } from "../servers/cloud-service";
import { launch } from "./browser";

let browser: Browser;
let cloud: CloudService;
let noMail: CloudService;

function base32(text: string): Buffer {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const char of text.replace(/=+$/, "").toUpperCase()) bits += alphabet.indexOf(char).toString(2).padStart(5, "0");
  const bytes = [];
  for (let i = 0; i + 8 <= bits.length; i += 8) bytes.push(parseInt(bits.slice(i, i + 8), 2));
  return Buffer.from(bytes);
}

/** The RFC 6238 code (SHA-1, 30 s, 6 digits) of `secret` at `ms`. */
function totp(secret: string, ms = Date.now()): string {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(ms / 30000)));
  const mac = createHmac("sha1", base32(secret)).update(counter).digest();
  const offset = mac[mac.length - 1]! & 0xf;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000).padStart(6, "0");
}

/** An account with two-step sign-in on, made through the API as the program would. */
async function twoStepAccount(email: string, password: string, service = cloud): Promise<{ secret: string; backupCodes: string[] }> {
  const call = async (path: string, body: unknown, token?: string) => {
    const answer = await fetch(`${service.origin}${path}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    });
    if (!answer.ok) throw new Error(`${path}: ${answer.status} ${await answer.text()}`);
    return { body: (await answer.json()) as Record<string, unknown>, token: answer.headers.get("set-auth-token") };
  };
  const { token } = await call("/api/auth/sign-up/email", { name: "Tess", email, password });
  const { body } = await call("/api/auth/two-factor/enable", { password }, token!);
  const secret = new URL(body["totpURI"] as string).searchParams.get("secret")!;
  // Confirmed with the previous step's code (one step of drift is allowed), so the current code
  // stays unused for the sign-in below: each step's code counts once.
  await call("/api/auth/two-factor/verify-totp", { code: totp(secret, Date.now() - 30000) }, token!);
  return { secret, backupCodes: body["backupCodes"] as string[] };
}

const dialog = "velmora-sign-in-dialog";

/**
 * Opens the account menu and picks `item`. The menu may still be closing from the last pick (its
 * items stay visible while it animates): the test waits for it to close, then presses the button,
 * again if a press was lost, until the item shows.
 */
async function pickFromMenu(page: Page, item: string): Promise<void> {
  const entry = page.locator(`velmora-account-menu sl-menu-item[value="${item}"]`);
  await entry.waitFor({ state: "hidden", timeout: 10000 }).catch(() => {});
  await expect
    .poll(
      async () => {
        await page.locator("velmora-account-menu sl-button.trigger").click();
        await entry.waitFor({ state: "visible", timeout: 3000 }).catch(() => {});
        if (await entry.isVisible()) return true;
        await entry.waitFor({ state: "hidden", timeout: 3000 }).catch(() => {});
        return false;
      },
      { timeout: 60000 },
    )
    .toBe(true);
  await entry.click();
}

async function openSignIn(page: Page, origin: string): Promise<void> {
  await page.goto(origin);
  await pickFromMenu(page, "sign-in");
  await page.locator(`${dialog} sl-dialog[open]`).waitFor();
}

const field = (page: Page, name: string) => page.locator(`${dialog} sl-input[name="${name}"] input`);
const submit = (page: Page) => page.locator(`${dialog} sl-button.main`).click();
const errorText = (page: Page) => page.locator(`${dialog} .error`).textContent({ timeout: 30000 });

async function signInWithPassword(page: Page, email: string, password: string): Promise<void> {
  await field(page, "email").fill(email);
  await field(page, "password").fill(password);
  await submit(page);
  await page.locator(`${dialog} sl-input[name="code"]`).waitFor();
}

async function menuLabel(page: Page): Promise<string | null> {
  return page.locator("velmora-account-menu sl-button.trigger").getAttribute("aria-label");
}

beforeAll(async () => {
  browser = await launch();
  // The burst of two-step tries counts within an hour here instead of 10 seconds: on a busy
  // machine each try's answer can take seconds, and the sixth try must still meet the burst
  // limit, not the token's own limit of tries (which sends the dialog back to the password).
  cloud = await CloudService.start({ web: inject("pagesDir"), config: { limits: { twoFactorWindow: 3600 } } });
  noMail = await CloudService.start({ web: inject("pagesDir"), mail: false });
});
afterAll(async () => {
  await browser?.close();
  await cloud?.stop();
  await noMail?.stop();
});

describe("the sign-in dialog on the service's pages", () => {
  it("signs in with a two-step code after a wrong one, and with a backup code only once", async () => {
    const email = `tess.${Date.now()}@example.com`;
    const { secret, backupCodes } = await twoStepAccount(email, "correct horse");
    const page = await browser.newPage();

    await openSignIn(page, cloud.origin);
    await signInWithPassword(page, email, "correct horse");
    await field(page, "code").fill("000000" === totp(secret) ? "111111" : "000000");
    await submit(page);
    expect(await errorText(page)).toBe("That code didn't work. Type the one your authenticator app shows now.");
    await field(page, "code").fill(totp(secret));
    await submit(page);
    await page.locator(`${dialog} sl-dialog[open]`).waitFor({ state: "detached" });
    await expect.poll(() => menuLabel(page), { timeout: 30000 }).toBe("Tess");

    // Sign out, then in with a backup code; the same code fails the second time.
    for (const attempt of [1, 2]) {
      await pickFromMenu(page, attempt === 1 ? "sign-out" : "sign-in");
      if (attempt === 1) {
        await expect.poll(() => menuLabel(page), { timeout: 30000 }).toBe("Sign in, settings and help");
        await openSignIn(page, cloud.origin);
      } else {
        await page.locator(`${dialog} sl-dialog[open]`).waitFor();
      }
      await signInWithPassword(page, email, "correct horse");
      await page.locator(`${dialog} [data-link="backup"]`).click();
      await field(page, "code").fill(backupCodes[0]!.toLowerCase());
      await submit(page);
      if (attempt === 1) {
        await page.locator(`${dialog} sl-dialog[open]`).waitFor({ state: "detached" });
        await expect.poll(() => menuLabel(page), { timeout: 30000 }).toBe("Tess");
        await pickFromMenu(page, "sign-out");
        await expect.poll(() => menuLabel(page), { timeout: 30000 }).toBe("Sign in, settings and help");
      } else {
        expect(await errorText(page)).toBe("That backup code didn't work. Each backup code works only once, so check it or try another.");
      }
    }
    await page.close();
  });

  it("says to wait after too many codes at once", async () => {
    // "At once" is the service's window for a burst of tries: a service whose window is ten
    // minutes shows the same answer however long this machine takes between two tries.
    const rushed = await CloudService.start({ web: inject("pagesDir"), config: { limits: { twoFactorWindow: 600 } } });
    onTestFinished(() => rushed.stop());
    const email = `rush.${Date.now()}@example.com`;
    const { secret } = await twoStepAccount(email, "correct horse", rushed);
    const page = await browser.newPage();
    await openSignIn(page, rushed.origin);
    await signInWithPassword(page, email, "correct horse");
    const wrong = totp(secret) === "123456" ? "654321" : "123456";
    let text: string | null = null;
    for (let i = 0; i < 6 && text !== "Too many tries at once. Wait 10 seconds, then try again."; i++) {
      await field(page, "code").fill(wrong);
      await submit(page);
      await page.locator(`${dialog} sl-button.main[loading]`).waitFor({ state: "detached" });
      text = await errorText(page);
    }
    expect(text).toBe("Too many tries at once. Wait 10 seconds, then try again.");
    await page.close();
  });

  it("resets a password with the code from the e-mail, and says when there's no mail to send", async () => {
    const email = `reset.${Date.now()}@example.com`;
    await fetch(`${cloud.origin}/api/auth/sign-up/email`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" },
      body: JSON.stringify({ name: "Remy", email, password: "old password" }),
    });
    const page = await browser.newPage();
    await openSignIn(page, cloud.origin);
    await page.locator(`${dialog} [data-link="forgot"]`).click();
    await field(page, "email").fill(email);
    await submit(page);
    await page.locator(`${dialog} sl-input[name="code"]`).waitFor();
    const mail = await cloud.waitForMail(email);
    await field(page, "code").fill(mail.code);
    await field(page, "password").fill("new password");
    await submit(page);
    await page.locator(`${dialog} sl-dialog[open]`).waitFor({ state: "detached" });
    await expect.poll(() => menuLabel(page), { timeout: 30000 }).toBe("Remy");

    const other = await browser.newPage();
    await openSignIn(other, noMail.origin);
    await other.locator(`${dialog} [data-link="forgot"]`).click();
    await field(other, "email").fill(email);
    await submit(other);
    expect(await errorText(other)).toBe("Velmora's servers can't send email yet, so there's no code to send. Write to us for help.");
    await page.close();
    await other.close();
  });
});
