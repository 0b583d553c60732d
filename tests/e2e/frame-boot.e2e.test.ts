// The pages' frame in the real program: the main window boots into the app frame in the chosen
// language, keeps its title in step with the screen, and talks to the prompter window.
import { afterAll, beforeAll, describe, expect, it, type TestContext } from "vitest";
import { App, pageUntil, until, visibleWindows } from "./driver";

let app: App;

beforeAll(async () => {
  app = await App.start();
  await until("main to be shown", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
});
afterAll(async () => app?.stop());

const frame = `const root = document.querySelector("velmora-main-root"); return root && root.shadowRoot;`;

// False until the frame has drawn its tabs (WebDriver turns undefined into null, which would count as an answer).
async function tabs(): Promise<string[] | false> {
  return app.exec<string[] | false>(`${frame.replace("return root && root.shadowRoot;", "")}
    const tabs = root && root.shadowRoot && root.shadowRoot.querySelectorAll("nav button");
    return tabs && tabs.length ? Array.from(tabs, (b) => b.textContent.trim()) : false;`);
}

async function reloadWith(settings: unknown) {
  await app.exec(
    `window.__oldPage = true; localStorage.setItem("app.settings", JSON.stringify(arguments[0])); return 1;`,
    settings,
  );
  await app.reload();
  // Until the page is the new one, the old page's tabs would answer for it.
  await until("the page reloaded", () => app.exec<boolean>(`return window.__oldPage !== true && document.readyState === "complete";`).catch(() => false), 20000, 100);
  await until("the frame after the reload", () => tabs(), 15000);
}

describe("the main window", () => {
  it("boots into the app frame in English, titled after the Create screen", async () => {
    expect(await until("the screen tabs", () => tabs(), 15000)).toEqual(["Create", "Publish"]);
    expect(await app.exec<string>("return document.documentElement.lang")).toBe("en");
    await until("the document title", async () => (await app.exec<string>("return document.title")) === "Create · Velmora");
    await until("the window title", async () => (await app.invoke<string>("plugin:window|title", { label: "main" })) === "Create · Velmora");
    expect(await visibleWindows("Create · Velmora")).toHaveLength(1);
  });

  it("boots in German when the settings say so, Shoelace's texts included", async () => {
    await reloadWith({ language: "de" });
    expect(await tabs()).toEqual(["Erstellen", "Veröffentlichen"]);
    expect(await app.exec<string>("return document.documentElement.lang")).toBe("de");
    await until("the German title", async () => (await app.invoke<string>("plugin:window|title", { label: "main" })) === "Erstellen · Velmora");
    const menuLabel = await app.exec<string>(`const root = document.querySelector("velmora-main-root").shadowRoot;
      return root.querySelector("velmora-account-menu").shadowRoot.querySelector("sl-button.trigger").getAttribute("aria-label");`);
    expect(menuLabel).toBe("Einstellungen und Hilfe");
    // Shoelace's own texts come from its German pack.
    const closeLabel = await app.run<string>(`
      const alert = document.createElement("sl-alert");
      alert.closable = true;
      document.body.append(alert);
      await alert.updateComplete;
      const label = alert.shadowRoot.querySelector("sl-icon-button").getAttribute("label");
      alert.remove();
      return label;`);
    expect(closeLabel).toBe("Schließen");
  });

  it("keeps the title in step with the screen", async () => {
    await reloadWith({ language: "en" });
    await app.exec(`document.querySelector("velmora-main-root").shadowRoot.querySelectorAll("nav button")[1].click(); return 1;`);
    await until("the Publish title", async () => (await app.exec<string>("return document.title")) === "Publish · Velmora");
    await until("the window's Publish title", async () => (await app.invoke<string>("plugin:window|title", { label: "main" })) === "Publish · Velmora");
    const current = await app.exec<string>(
      `return document.querySelector("velmora-main-root").shadowRoot.querySelector("nav button[aria-current=page]").textContent.trim();`,
    );
    expect(current).toBe("Publish");
  });

  it("ignores its own bridge messages", async () => {
    // A main page that answered its own "prompter-ready" would send "countdown" here.
    const seen = await app.run<number>(`
      let count = 0;
      ipc.addListener("bridge:countdown", () => count++);
      await ipc.invoke("plugin:event|listen", { event: "bridge:countdown" });
      await ipc.invoke("plugin:event|emit", { event: "bridge:prompter-ready", payload: { from: "main", payload: null } });
      await new Promise((r) => setTimeout(r, 500));
      return count;`);
    expect(seen).toBe(0);
  });
});

// The prompter window needs the webview plugin's window creation; until the program has it these
// tests skip themselves.
describe("with the prompter window", () => {
  async function openPrompter(ctx: TestContext): Promise<void> {
    const open = await app.invoke<boolean>("plugin:window|is_visible", { label: "prompter" }).catch(() => false);
    if (open) return;
    try {
      await app.invoke("plugin:webview|create_webview_window", {
        options: { label: "prompter", url: "index.html", title: "Velmora prompter", width: 800, height: 600, visible: false, focus: false, center: true },
      });
    } catch (error) {
      if (/not found/.test(String(error))) ctx.skip();
      throw error;
    }
    await until("the prompter to be shown", () => app.invoke<boolean>("plugin:window|is_visible", { label: "prompter" }), 15000);
  }

  // WebDriver reaches one webview at a time: switch between the two windows' pages.
  const webdriver = () => (app as unknown as { base: string }).base;
  async function wd<T>(method: string, path: string, body?: unknown): Promise<T> {
    const res = await fetch(webdriver() + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await res.json()) as { value: T };
    if (!res.ok) throw new Error(JSON.stringify(json.value));
    return json.value;
  }
  async function switchToLabel(label: string): Promise<void> {
    const handles = await wd<string[]>("GET", "/window/handles");
    for (const handle of handles) {
      await wd("POST", "/window", { handle });
      if ((await app.exec<string>("return window.__VELMORA_IPC__ ? window.__VELMORA_IPC__.label : ''")) === label) return;
    }
    throw new Error(`no page for the window ${label}`);
  }

  it("a bridge message from main reaches the prompter; the prompter's handshake is answered", async (ctx) => {
    await openPrompter(ctx);
    await switchToLabel("prompter");
    await until("the prompter root", () => app.exec<boolean>(`return !!document.querySelector("velmora-prompter-root")`), 15000);
    const answers = await app.run<unknown[]>(`
      ${pageUntil}
      const got = [];
      ipc.addListener("bridge:recording-status", (e) => got.push(e.payload));
      await ipc.invoke("plugin:event|listen", { event: "bridge:recording-status" });
      await ipc.invoke("plugin:event|emit", { event: "bridge:prompter-ready", payload: { from: "prompter", payload: null } });
      await pageUntil("the answer", () => got.length > 0, 2000).catch(() => undefined);
      return got;`);
    expect(answers).toEqual([{ from: "main", payload: false }]);
    await switchToLabel("main");
  });

  it("switching the language in one window reloads the other", async (ctx) => {
    await openPrompter(ctx);
    await switchToLabel("prompter");
    await app.exec(`window.__beforeReload = true; return 1;`);
    await switchToLabel("main");
    await app.exec(`localStorage.setItem("app.settings", JSON.stringify({ language: "fr" })); return 1;`);
    await switchToLabel("prompter");
    await until("the prompter page to reload in French", async () =>
      (await app.exec<string>(`return window.__beforeReload ? "" : document.documentElement.lang`)) === "fr",
    15000);
    await switchToLabel("main");
  });
});
