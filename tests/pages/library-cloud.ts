// What the Library's page tests share: velmora-cloud serving the built pages, accounts made and
// confirmed as a person makes them, share links of a member's, pages signed in with the service's
// cookie, and a check that an element is really on the screen.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect } from "vitest";
import type { Browser, Page } from "playwright-core";
import { CloudService } from "../servers/cloud-service";

const password = "correct horse battery";
const program = { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" };

export class LibraryCloud {
  /** Bearer tokens of the accounts made, by the name the test gave them. */
  readonly tokens: Record<string, string> = {};

  private constructor(
    readonly cloud: CloudService,
    private readonly browser: Browser,
  ) {}

  static async start(browser: Browser, web: string): Promise<LibraryCloud> {
    return new LibraryCloud(await CloudService.start({ web, config: { admins: ["op@example.com"] } }), browser);
  }

  get origin(): string {
    return this.cloud.origin;
  }

  async api(method: string, path: string, token: string | null, body?: unknown) {
    const answer = await fetch(this.cloud.origin + path, {
      method,
      headers: token ? { ...program, Authorization: `Bearer ${token}` } : program,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    return { status: answer.status, body: (answer.status === 204 ? null : await answer.json().catch(() => null)) as any, headers: answer.headers };
  }

  sql(text: string): Buffer {
    return execFileSync("sqlite3", [join(this.cloud.dataDir, "cloud.sqlite3"), `PRAGMA busy_timeout = 10000; ${text}`]);
  }

  /** Signs up, confirms the address from the mail and agrees to the policy; keeps the token as `key`. */
  async account(key: string, name: string, email: string): Promise<string> {
    const made = await this.api("POST", "/api/auth/sign-up/email", null, { name, email, password });
    expect(made.status).toBe(200);
    const token = made.headers.get("set-auth-token")!;
    await this.api("POST", "/api/auth/email-otp/send-verification-otp", null, { email, type: "email-verification" });
    const code = (await this.cloud.waitForMail(email, "email-verification")).code;
    expect((await this.api("POST", "/api/auth/email-otp/verify-email", null, { email, otp: code })).status).toBe(200);
    expect((await this.api("POST", "/v1/me/policy", token)).status).toBe(200);
    this.tokens[key] = token;
    return token;
  }

  /**
   * The cast every Library test starts from: the operator Olive ("op"), Ann ("admin") the admin of
   * the organization "Acme School", Bob ("member") and, when asked, Vic ("viewer") in it. Answers
   * the organization's id.
   */
  async acmeSchool(withViewer: boolean): Promise<string> {
    await this.account("op", "Olive", "op@example.com");
    await this.account("admin", "Ann", "ann@example.com");
    await this.account("member", "Bob", "bob@example.com");
    if (withViewer) await this.account("viewer", "Vic", "vic@example.com");
    const org = await this.organization("Acme School", "ann@example.com");
    await this.join(org, "member", "member");
    if (withViewer) await this.join(org, "viewer", "viewer");
    return org;
  }

  /** An organization made by the operator ("op"), with `admin` as its admin. */
  async organization(name: string, adminEmail: string): Promise<string> {
    const made = await this.api("POST", "/v1/admin/orgs", this.tokens["op"]!, { name, adminEmail });
    expect(made.status).toBe(200);
    return made.body.id as string;
  }

  /** The account `key` joins the organization with a code its admin (`admin`) made. */
  async join(org: string, key: string, role: "member" | "viewer"): Promise<void> {
    const code = (await this.api("POST", `/v1/orgs/${org}/invites`, this.tokens["admin"]!, { role })).body.code;
    expect((await this.api("POST", "/v1/orgs/join", this.tokens[key]!, { code })).status).toBe(200);
  }

  async userId(key: string): Promise<string> {
    return (await this.api("GET", "/v1/me", this.tokens[key]!)).body.user.userId as string;
  }

  /** A share link of the account `key` for a video manifest placed in their storage. */
  async videoLink(title: string, key = "member"): Promise<string> {
    const userId = await this.userId(key);
    const id = randomBytes(16).toString("hex");
    const bytes = Buffer.from(JSON.stringify({ version: 1, kind: "video", title, media: [] }));
    mkdirSync(join(this.cloud.dataDir, "objects", id.slice(0, 2)), { recursive: true });
    writeFileSync(join(this.cloud.dataDir, "objects", id.slice(0, 2), id), bytes);
    this.sql(
      "INSERT INTO objects (id, user_id, org_id, object_key, size, content_type, copy_of, created_at) " +
        `VALUES ('${id}', '${userId}', '', 'shared/${id}/manifest.json', ${bytes.length}, 'application/json', '', ${Date.now()})`,
    );
    const made = await this.api("POST", "/v1/links", this.tokens[key]!, { manifestObjectId: id, title });
    expect(made.status).toBe(200);
    return made.body.token as string;
  }

  /** A page signed in with the service's cookie, as the web pages are. */
  async signedIn(email: string): Promise<Page> {
    const page = await this.browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(this.cloud.origin);
    const status = await page.evaluate(
      async ([e, p]) => (await fetch("/api/auth/sign-in/email", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ email: e, password: p }) })).status,
      [email, password],
    );
    expect(status).toBe(200);
    return page;
  }

  async stop(): Promise<void> {
    await this.cloud.stop();
  }
}

/** The element's on-screen box; it must be really there, not just in the document. */
export async function seen(page: Page, selector: string, text: string) {
  const at = page.locator(selector).filter({ hasText: text }).first();
  await at.waitFor({ state: "visible", timeout: 30000 });
  const box = (await at.boundingBox())!;
  expect(box.width).toBeGreaterThan(0);
  expect(box.height).toBeGreaterThan(0);
  return box;
}
