// Sharing a script for comments from the real program to the real velmora-cloud on loopback,
// with Chromium as the reader of the service's review page: the link and its QR code, a reader's
// comment reaching the script screen's Comments button, the writer's reply and resolve reaching
// the page, updates of the shared copy, renaming, mail notices, refusals and stopping.
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launch } from "../pages/browser";
import { CloudService } from "../servers/cloud-service";
import { App, appProcesses, deepFindScript, until } from "./driver";
import { ScriptPage } from "./script-page";
import { SessionBus } from "./shell-keyring";
import { mainWindow } from "./support/on-screen";
import { signInThroughDialog } from "./support/sign-in";

const email = `writer.${Date.now()}@example.com`;
const password = "correct horse battery";
const script = "# Talk\n\nThe quick fox jumps over the dog. Later the quick fox rests.\n\nA second paragraph.\n\n3. A point with **bold** and ==marked== words\n4. Another\n";

let cloud: CloudService;
let bus: SessionBus;
let app: App;
let screen: ScriptPage;
let browser: Browser;
let reader: Page;
let link: { url: string; token: string };

const libraryFolder = () => join(app.home, "data/com.nordquill.velmora/library");

/** What the script screen's review parts show. */
const review = `${deepFindScript}
  const s = () => deepFind("velmora-script-screen");
  const inS = (sel) => s()?.shadowRoot.querySelector(sel) ?? null;
  const visible = (el) => { if (!el) return null; const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 ? el : null; };
  const text = (el) => (el?.textContent ?? "").replace(/\\s+/g, " ").trim();
  const share = () => inS("velmora-share-script-dialog")?.shadowRoot ?? null;
  const panel = () => inS("velmora-comments-panel")?.shadowRoot ?? null;
  const buttonIn = (root, label) => [...(root?.querySelectorAll("sl-button") ?? [])].find((b) => visible(b) && text(b) === label) ?? null;`;

const inApp = <T>(body: string, ...args: unknown[]) => app.run<T>(`${review}\n${body}`, ...args);

/** The Comments button's visible text, or "" without one. */
const commentsButton = () => inApp<string>(`return visible(inS("sl-button.comments-button")) ? text(inS("sl-button.comments-button")) : "";`);

async function sessionToken(): Promise<string> {
  const stored = await app.invoke<string | null>("session_token_get");
  return stored!.split(" ")[1]!;
}

/** A call to the service as the program makes it, with the writer's session. */
async function asWriter(method: string, path: string, body?: unknown): Promise<{ status: number; body: any }> {
  const answer = await fetch(cloud.origin + path, {
    method,
    headers: { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16", Origin: "app://localhost", Authorization: `Bearer ${await sessionToken()}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: answer.status, body: answer.status === 204 ? null : await answer.json() };
}

/** A reader's call, without an account. */
async function asReader(method: string, path: string, body?: unknown): Promise<{ status: number; body: any }> {
  const answer = await fetch(cloud.origin + path, { method, headers: { "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: answer.status, body: await answer.json().catch(() => null) };
}

const storedComments = async () => (await asWriter("GET", `/v1/script-links/${link.token}/comments`)).body.comments as { id: string; parentId: string | null }[];
const notices = () => cloud.mails().filter((m) => m.kind === "script-comments");

/** Selects `words` (its `nth` occurrence) in the review page's script text, as a reader's drag would. */
async function selectOnPage(words: string, nth: number): Promise<void> {
  await reader.evaluate(
    ([words, nth]) => {
      const walker = document.createTreeWalker(document.querySelector("velmora-review-page .script")!, NodeFilter.SHOW_TEXT);
      let seen = 0;
      for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
        for (let at = node.data.indexOf(words); at >= 0; at = node.data.indexOf(words, at + 1)) {
          if (seen++ !== nth) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + words.length);
          document.getSelection()!.removeAllRanges();
          document.getSelection()!.addRange(range);
          return;
        }
      }
      throw new Error(`no ${words}`);
    },
    [words, nth] as const,
  );
}

const liveLine = () => reader.locator("velmora-review-page .live").textContent();

beforeAll(async () => {
  cloud = await CloudService.start({ config: { limits: { commentNoticeSeconds: 3600 } } });
  // The account exists and its address is confirmed; the program signs in through its own dialog.
  const program = { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16", Origin: "app://localhost" };
  const made = await fetch(`${cloud.origin}/api/auth/sign-up/email`, { method: "POST", headers: program, body: JSON.stringify({ name: "Wren", email, password }) });
  expect(made.status).toBe(200);
  await fetch(`${cloud.origin}/api/auth/email-otp/send-verification-otp`, { method: "POST", headers: program, body: JSON.stringify({ email, type: "email-verification" }) });
  const code = (await cloud.waitForMail(email)).code;
  const confirmed = await fetch(`${cloud.origin}/api/auth/email-otp/verify-email`, { method: "POST", headers: program, body: JSON.stringify({ email, otp: code }) });
  expect(confirmed.status).toBe(200);

  bus = await SessionBus.start(true);
  app = await App.start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, VELMORA_TEST_CLOUD: cloud.origin } });
  screen = new ScriptPage(app);
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
  browser = await launch();
  reader = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  reader.setDefaultTimeout(60_000);
}, 240_000);

afterAll(async () => {
  await browser?.close();
  await app?.stop();
  bus?.stop();
  await cloud?.stop();
});

async function openScript(path: string, title: string): Promise<void> {
  await screen.pickScript(path);
  await screen.until(`the script ${title}`, (s) => s.title === title, 30_000);
}

describe("script review between the program and a reader", () => {
  it("signs in through the dialog, is refused before the policy, then shares with the box ticked: link and QR code", async () => {
    mkdirSync(join(libraryFolder(), "Scripts"), { recursive: true });
    writeFileSync(join(libraryFolder(), "Scripts/Talk.md"), script);
    await app.invoke("plugin:event|emit", { event: "bridge:library-changed", payload: { from: "test", payload: null } });
    await until("the library sidebar", () => app.run<boolean>(`${deepFindScript} return !!deepFind("velmora-library-browser");`), 30_000);

    await signInThroughDialog(app, email, password);

    await openScript("Scripts/Talk.md", "Talk");
    // The service itself refuses a share before the policy is agreed, and keeps nothing.
    const refused = await asWriter("POST", "/v1/script-links", { text: script, title: "Talk", scriptPath: "Scripts/Talk.md", emailComments: true });
    expect([refused.status, refused.body.message]).toEqual([403, "Agree to the acceptable use policy first."]);
    expect((await asWriter("GET", "/v1/script-links?scriptPath=Scripts%2FTalk.md")).body.links).toEqual([]);

    await inApp(`buttonIn(s().shadowRoot, "Share").click();`);
    const form = await until("the share form", () =>
      inApp<{ label: string; shareEnabled: boolean } | false>(`
        const d = share()?.querySelector("sl-dialog");
        const go = share()?.querySelector("sl-button.share");
        return d?.open && go ? { label: d.label, shareEnabled: !go.disabled } : false;`), 30_000);
    expect(form).toEqual({ label: "Share for comments", shareEnabled: false });
    await inApp(`share().querySelector("sl-checkbox.agree").click(); await new Promise((r) => setTimeout(r, 100)); share().querySelector("sl-button.share").click();`);
    const shared = await until("the link", () =>
      inApp<{ label: string; url: string; qr: number } | false>(`
        const d = share()?.querySelector("sl-dialog");
        const url = share()?.querySelector("sl-input.link")?.value;
        const svg = share()?.querySelector("velmora-link-qr")?.shadowRoot?.querySelector(".code svg");
        return url ? { label: d.label, url, qr: Math.round(svg?.getBoundingClientRect().width ?? 0) } : false;`), 30_000);
    expect(shared.label).toBe("Shared for comments");
    expect(shared.url).toMatch(new RegExp(`^${cloud.origin}/r/[A-Za-z0-9_-]{32}$`));
    expect(shared.qr).toBeGreaterThanOrEqual(100);
    link = { url: shared.url, token: shared.url.split("/r/")[1]! };
    await inApp(`buttonIn(share().querySelector("sl-dialog"), "Done").click();`);
  });

  it("takes a reader's comment on selected words, which the Comments button shows as new until the panel opens", async () => {
    await reader.goto(link.url);
    await expect.poll(() => reader.locator("velmora-review-page h1").textContent(), { timeout: 30_000 }).toBe("Talk");
    expect(await reader.locator('meta[name="robots"]').getAttribute("content")).toBe("noindex, nofollow");
    expect(await reader.title()).toBe("Talk: comments");
    // Headings one level down, a numbered list from its own start, and the marks.
    expect(await reader.locator(".script h2").textContent()).toBe("Talk");
    expect(await reader.locator(".script ol").getAttribute("start")).toBe("3");
    expect(await reader.locator(".script ol li").count()).toBe(2);
    expect([await reader.locator(".script strong").textContent(), await reader.locator(".script mark").textContent()]).toEqual(["bold", "marked"]);
    expect(await reader.locator(".script button.para").first().getAttribute("aria-label")).toBe("Comment on “Talk”");

    await selectOnPage("quick fox", 1);
    const floating = reader.locator("velmora-review-page sl-button.floating");
    await floating.click();
    await reader.locator('.composer sl-input[name="name"] input').fill("Rae");
    await reader.locator('.composer sl-textarea[name="text"] textarea').fill("Does the fox rest here?");
    await reader.locator(".composer sl-button[type=submit]").click();
    await expect.poll(liveLine, { timeout: 30_000 }).toBe("Your comment was added.");
    expect(await reader.locator(".thread button.quote").first().textContent()).toBe("Show “quick fox” in the script");
    expect(await reader.evaluate(() => localStorage.getItem("velmora.reviewer.name"))).toBe("Rae");
    // The first comment of the hour is mailed at once.
    await until("the notice", async () => notices().length === 1 || undefined, 30_000);
    expect(notices()[0]!.to).toBe(email);

    // A writer coming back to the window sees the comment at once (the closed panel's minute
    // between polls is the unit tests'): the main window minimized, then brought back.
    const window = await mainWindow(appProcesses(app.exitFile));
    spawnSync("xdotool", ["windowminimize", "--sync", window]);
    await until("the page hidden", async () => (await app.run<string>(`return document.visibilityState;`)) === "hidden" || undefined, 30_000, 100);
    spawnSync("xdotool", ["windowactivate", "--sync", window]);
    const news = await until("1 new on the Comments button", async () => ((await commentsButton()).includes("1 new") ? await commentsButton() : undefined), 30_000, 200).catch(
      (error: Error) => {
        throw new Error(`${error.message} (the program's exit status: ${app.exitStatus() ?? "still running"})`);
      },
    );
    expect(news).toBe("Comments 1 new");
    await inApp(`inS("sl-button.comments-button").click();`);
    const opened = await until("the panel with the thread", () =>
      inApp<{ button: string; quote: string } | false>(`
        const q = panel()?.querySelector(".thread .quote");
        return q ? { button: text(inS("sl-button.comments-button")), quote: text(q) } : false;`), 30_000);
    expect(opened).toEqual({ button: "Comments 1 open", quote: "“quick fox”" });
  }, 300_000);

  it("selects the occurrence of a twice-written quote nearer where it was made", async () => {
    const selected = await inApp<string>(`
      panel().querySelector(".thread .quote").click();
      await new Promise((r) => setTimeout(r, 100));
      const editor = inS("velmora-script-editor").editor;
      const { from, to } = editor.state.selection;
      const before = editor.state.doc.textBetween(0, from, "\\n\\n");
      return editor.state.doc.textBetween(from, to) + "@" + before.split("quick fox").length;`);
    // The second "quick fox": one occurrence stands before the selection.
    expect(selected).toBe("quick fox@2");
  });

  it("brings the writer's reply and resolve to the page at its next poll, without announcing the reader's own comment", async () => {
    expect(await liveLine()).toBe("Your comment was added.");
    await inApp(`buttonIn(panel().querySelector(".thread"), "Reply").click();`);
    await until("the reply form", () => inApp<boolean>(`return !!panel().querySelector("sl-textarea[data-reply]");`));
    await inApp(`
      const area = panel().querySelector("sl-textarea[data-reply]");
      area.value = "It rests in the second half."; area.dispatchEvent(new Event("sl-input"));
      buttonIn(panel().querySelector(".thread"), "Reply").click();`);
    await until("the reply in the panel", () => inApp<boolean>(`return text(panel().querySelector(".replies")).includes("It rests in the second half.")`), 30_000);
    await inApp(`buttonIn(panel().querySelector(".thread"), "Resolve").click();`);
    await until("the resolved thread", () => inApp<boolean>(`return text(panel()).includes("No open comments.") && text(panel()).includes("Show resolved (1)");`), 30_000);

    await expect.poll(liveLine, { timeout: 40_000 }).toBe("1 new reply.");
    const thread = reader.locator(".thread").first();
    expect(await thread.locator(".replies .badge").textContent()).toBe("Author");
    expect(await thread.locator(".badge.resolved").textContent()).toBe("Resolved");
    // The writer's reply mailed nothing.
    expect(notices()).toHaveLength(1);
  });

  it("sends one notice for two comments within the hour, and none for a link whose notices are off", async () => {
    await reader.locator("velmora-review-page sl-button.whole").click();
    await reader.locator('.composer sl-textarea[name="text"] textarea').fill("A good talk overall.");
    await reader.locator(".composer sl-button[type=submit]").click();
    await expect.poll(liveLine, { timeout: 30_000 }).toBe("Your comment was added.");
    expect(await reader.locator(".thread .where").first().textContent()).toBe("About the whole script");
    await asReader("GET", `/v1/script-links/${link.token}`);
    expect(notices()).toHaveLength(1);

    const quiet = await asWriter("POST", "/v1/script-links", { text: "Hello", plainText: "Hello", title: "Quiet", scriptPath: "Scripts/Quiet.md", emailComments: false });
    expect(quiet.status).toBe(200);
    expect((await asReader("POST", `/v1/script-links/${quiet.body.token}/comments`, { text: "Hi", revision: 1, name: "Sam", website: "" })).status).toBe(200);
    await asReader("GET", `/v1/script-links/${quiet.body.token}`);
    expect(notices()).toHaveLength(1);
  });

  it("refuses bad comments with a sentence and keeps nothing", async () => {
    const before = await storedComments();
    const top = before.find((c) => c.parentId === null)!;
    const reply = before.find((c) => c.parentId !== null)!;
    const other = await asWriter("GET", "/v1/script-links?scriptPath=Scripts%2FQuiet.md");
    const otherComment = (await asReader("GET", `/v1/script-links/${other.body.links[0].token}`)).body.comments[0].id;
    const cases: [string, string, unknown, string][] = [
      ["name", link.token, { text: "x", revision: 1, name: "n".repeat(61), website: "" }, "A name can have at most 60 characters."],
      ["comment", link.token, { text: "c".repeat(2001), revision: 1, name: "Rae", website: "" }, "A comment can have at most 2000 characters."],
      ["quote", link.token, { text: "x", quote: "q".repeat(301), anchor: { start: 0, end: 301 }, revision: 1, name: "Rae", website: "" }, "A quote can have at most 300 characters."],
      ["reply to a reply", link.token, { text: "x", parentId: reply.id, name: "Rae", website: "" }, "You can reply to a comment, not to a reply."],
      ["another link's comment", link.token, { text: "x", parentId: otherComment, name: "Rae", website: "" }, "The comment you replied to is gone."],
      ["malformed token", "not-a-token!", { text: "x", revision: 1, name: "Rae", website: "" }, "That isn't the address of a script's review link."],
    ];
    for (const [what, token, body, sentence] of cases) {
      const answer = await asReader("POST", `/v1/script-links/${encodeURIComponent(token)}/comments`, body);
      expect([what, answer.status >= 400, answer.body?.message]).toEqual([what, true, sentence]);
    }
    expect(top).toBeDefined();

    // Comments turned off in the sharing dialog: the page says so and the service refuses.
    await inApp(`buttonIn(s().shadowRoot, "Share").click();`);
    await until("the link in the dialog", () => inApp<boolean>(`return !!share()?.querySelector("sl-switch.comments-on");`), 30_000);
    await inApp(`share().querySelector("sl-switch.comments-on").click();`);
    await until("comments off", async () => ((await asReader("GET", `/v1/script-links/${link.token}`)).body.commentsOn === false ? true : undefined), 30_000);
    const off = await asReader("POST", `/v1/script-links/${link.token}/comments`, { text: "x", revision: 1, name: "Rae", website: "" });
    expect([off.status, off.body.message]).toEqual([403, "The author has turned comments off."]);
    await reader.reload();
    await expect.poll(() => reader.locator("velmora-review-page .lead").textContent(), { timeout: 30_000 }).toContain("The author has turned comments off.");
    await inApp(`share().querySelector("sl-switch.comments-on").click();`);
    await until("comments on", async () => ((await asReader("GET", `/v1/script-links/${link.token}`)).body.commentsOn === true ? true : undefined), 30_000);
    expect((await storedComments()).length).toBe(before.length);
  });

  it("updates the shared copy to version 2, and words edited away show the changed-words note in both places", async () => {
    await inApp(`buttonIn(share().querySelector("sl-dialog"), "Done").click();`);
    await screen.focusEnd();
    await screen.keys({ key: "ctrl+a" }, { type: "All new words now." });
    await screen.until("the edited script", (s) => s.text === "All new words now.", 30_000);
    await screen.click("Save");
    await screen.until("saved", (s) => s.save === "Saved", 30_000);

    await inApp(`buttonIn(s().shadowRoot, "Share").click();`);
    const changed = await until("the changed note", () => inApp<string | false>(`const t = text(share()?.querySelector(".body")); return t.includes("version 1") && t;`), 30_000);
    expect(changed).toContain("The script has changed since you shared it. Readers see version 1.");
    await inApp(`share().querySelector("sl-button.update").click();`);
    await until("version 2", () => inApp<boolean>(`return text(share()?.querySelector(".body")).includes("Readers see the script as it is now (version 2).");`), 30_000);
    await inApp(`buttonIn(share().querySelector("sl-dialog"), "Done").click();`);

    await reader.reload();
    await expect.poll(() => reader.locator(".script").textContent(), { timeout: 30_000 }).toContain("All new words now.");
    const gone = reader.locator(".thread", { hasText: "Does the fox rest here?" });
    expect(await gone.locator(".where").textContent()).toBe("On “quick fox”, no longer in the script");
    expect(await gone.locator(".note").textContent()).toBe("Those words have changed since this comment was made.");

    await inApp(`buttonIn(panel(), "Show resolved (1)").click();`);
    await until("the resolved thread", () => inApp<boolean>(`return !!panel().querySelector(".thread .quote");`));
    // The panel may hold the whole-script comment too (a poll since it was made brings it), listed
    // before the thread whose words are gone: the note read is the quoted thread's own.
    await inApp(`panel().querySelector(".thread .quote").click();`);
    expect(await until("the panel's note", () => inApp<string | false>(`return text(panel().querySelector(".thread .quote")?.closest(".thread")?.querySelector(".note")) || false;`))).toBe(
      "The script has changed, and these words aren't in it anymore.",
    );
  });

  it("answers a second share with link_exists naming the link", async () => {
    const again = await asWriter("POST", "/v1/script-links", { text: "x", plainText: "x", title: "Talk", scriptPath: "Scripts/Talk.md", emailComments: true });
    expect([again.status, again.body.error, again.body.token]).toEqual([409, "link_exists", link.token]);
  });

  it("moves the link with a rename in the library, so the next run still finds it", async () => {
    await inApp(`buttonIn(s().shadowRoot, "Rename").click();`);
    await until("the naming dialog", () =>
      app.run<boolean>(`${deepFindScript}
        const b = deepFind("velmora-library-browser")?.shadowRoot;
        const input = b?.querySelector(".naming sl-input");
        if (!input) return false;
        input.value = "Speech"; input.dispatchEvent(new Event("sl-input"));
        await new Promise((r) => setTimeout(r, 50));
        b.querySelector('.naming sl-button[variant="primary"]').click();
        return true;`), 30_000);
    await screen.until("the renamed script", (s) => s.title === "Speech", 30_000);
    await until("the link's new path", async () => ((await asWriter("GET", "/v1/script-links?scriptPath=Scripts%2FSpeech.md")).body.links[0]?.token === link.token ? true : undefined), 30_000);

    const home = app.home;
    await new Promise((r) => setTimeout(r, 3000));
    await app.stop();
    app = await App.start({ home, env: { DBUS_SESSION_BUS_ADDRESS: bus.address, VELMORA_TEST_CLOUD: cloud.origin } });
    screen = new ScriptPage(app);
    await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
    await app.useWindow("main", 60_000);
    await until("the library sidebar", () => app.run<boolean>(`${deepFindScript} return !!deepFind("velmora-library-browser");`), 30_000);
    await openScript("Scripts/Speech.md", "Speech");
    expect(await until("the Comments button", async () => (await commentsButton()) || undefined, 60_000)).toMatch(/^Comments/);
  });

  it("stops sharing after the question, and the page turns into Nothing here", async () => {
    await inApp(`buttonIn(s().shadowRoot, "Share").click();`);
    await until("the link in the dialog", () => inApp<boolean>(`return !!share()?.querySelector("sl-button.stop");`), 30_000);
    await inApp(`share().querySelector("sl-button.stop").click();`);
    const asked = await until("the question", () =>
      inApp<{ label: string; text: string } | false>(`
        const d = share().querySelector("sl-dialog");
        return d.label === "Stop sharing?" && { label: d.label, text: text(share().querySelector(".body")) };`));
    expect(asked.text).toBe("The link stops working, and its 3 comments are deleted. Your script stays as it is.");
    await inApp(`share().querySelector("sl-button.confirm-stop").click();`);
    await until("no Comments button", async () => ((await commentsButton()) === "" ? true : undefined), 30_000);
    await reader.reload();
    await expect.poll(() => reader.locator("velmora-review-page h1").textContent(), { timeout: 30_000 }).toBe("Nothing here");
    expect(await reader.locator("velmora-review-page p").first().textContent()).toBe("This link isn't available. It may have been turned off.");
  });
});
