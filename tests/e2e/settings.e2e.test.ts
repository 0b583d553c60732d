// The Settings dialog and the update lock in the real program: the account menu opens the dialog,
// a shorter trash time clears older trash on disk at once, choosing a language reloads the page
// and the open prompter window in it, and a stored update lock can't be dismissed.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { App, sleep, until, deepFindScript } from "./driver";

let app: App;
const home = mkdtempSync(join(tmpdir(), "velmora-e2e-settings-"));
const trash = join(home, "data", "com.nordquill.velmora", "library", "Trash");
const day = 86_400_000;

// A trashed script, deleted `days` days ago.
function trashed(name: string, days: number): string {
  const deletedMs = Date.now() - days * day;
  const id = `${deletedMs}-${name.padEnd(8, "0").slice(0, 8)}`;
  mkdirSync(join(trash, id, "item"), { recursive: true });
  writeFileSync(join(trash, id, "trashed.json"), JSON.stringify({ id, path: `Scripts/${name}.md`, section: "scripts", kind: "file", deletedMs }));
  writeFileSync(join(trash, id, "item", `${name}.md`), "# Old\n");
  return join(trash, id);
}

const find = deepFindScript;

async function ready() {
  await until("the frame", () => app.exec<boolean>(`${find} return !!customElements.get("velmora-settings-dialog") && !!deepFind("velmora-settings-dialog") && !!deepFind("velmora-account-menu");`), 30000);
}

const dialogOpen = () => app.exec<boolean>(`${find} return deepFind("velmora-settings-dialog").shadowRoot.querySelector("sl-dialog").open;`);

async function choose(cls: string, label: string) {
  await app.run(
    `${find}
    const host = deepFind("velmora-option-select." + args[0]);
    const select = host.shadowRoot.querySelector("sl-select");
    const labels = Array.from(select.querySelectorAll("sl-option"), (o) => o.textContent.trim());
    const at = labels.indexOf(args[1]);
    if (at < 0) throw new Error("no option " + args[1] + " in " + labels.join(", "));
    select.value = String(at);
    select.dispatchEvent(new CustomEvent("sl-change"));`,
    cls,
    label,
  );
}

beforeAll(async () => {
  app = await App.start({ home });
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 30000);
  await app.useWindow("main");
  await ready();
});
afterAll(async () => app?.stop());

describe("the Settings dialog", () => {
  it("opens from the account menu on the General tab", async () => {
    await app.run(`${find}
      const menu = deepFind("velmora-account-menu").shadowRoot;
      const item = menu.querySelector('sl-menu-item[value="settings"]');
      menu.querySelector("sl-menu").dispatchEvent(new CustomEvent("sl-select", { detail: { item } }));`);
    await until("the dialog to open", () => dialogOpen());
    expect(await app.exec<string>(`${find} return deepFind("velmora-settings-dialog").currentTab;`)).toBe("general");
  });

  it("clears trash older than a shorter keeping time at once, on disk", async () => {
    await choose("trash-days", "90 days");
    const old = trashed("tenday", 10);
    const recent = trashed("twoday", 2);
    await sleep(300);
    expect(existsSync(old)).toBe(true);
    await choose("trash-days", "7 days");
    await until("the older trash to go", async () => !existsSync(old), 30000);
    expect(existsSync(recent)).toBe(true);
  });

  it("reloads the page, and the open prompter window, in the language chosen", async () => {
    await app.invoke("plugin:webview|create_webview_window", {
      options: { label: "prompter", url: "index.html", title: "Velmora prompter", width: 800, height: 600, visible: false, focus: false, center: true },
    });
    await app.useWindow("prompter", 60000);
    await until("the prompter page", () => app.exec<boolean>(`return document.readyState === "complete" && document.documentElement.lang === "en";`), 60000);
    await app.useWindow("main");
    await choose("language", "Deutsch");
    await sleep(500);
    await until("the page in German", () => app.exec<boolean>(`return document.documentElement.lang === "de" && !!document.querySelector("velmora-main-root");`), 30000);
    await app.useWindow("prompter", 60000);
    await until("the prompter in German", () => app.exec<boolean>(`return document.readyState === "complete" && document.documentElement.lang === "de";`), 60000);
    await app.useWindow("main");
    await ready();
    await app.exec(`localStorage.setItem("app.settings", JSON.stringify({ ...JSON.parse(localStorage.getItem("app.settings")), language: "en" })); return 1;`);
  });
});

describe("the update lock", () => {
  it("stays up through Escape, its close button and clicks outside", async () => {
    await app.exec(`window.__oldPage = true; localStorage.setItem("cloud.updateRequired", JSON.stringify({ version: "0.1.16", minVersion: "0.2.0", updateUrl: "javascript:alert(1)" }));
      return 1;`);
    await app.reload();
    await until("the page reloaded", () => app.exec<boolean>(`return window.__oldPage !== true && document.readyState === "complete";`).catch(() => false), 20000, 100);
    await ready();
    const lock = `${find} const dialog = deepFind("velmora-update-lock").shadowRoot.querySelector("sl-dialog");`;
    await until("the lock", () => app.exec<boolean>(`${lock} return dialog.open;`), 30000);
    const text = await app.exec<string>(`${lock} return dialog.textContent.replace(/\\s+/g, " ");`);
    expect(text).toContain("This version (0.1.16) no longer works with Velmora's servers. Install version 0.2.0 or later to keep using Velmora.");
    await app.run(`${lock}
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      dialog.shadowRoot.querySelector('[part~="close-button"]')?.click();
      dialog.shadowRoot.querySelector('[part~="overlay"]').click();
      await new Promise((r) => setTimeout(r, 500));`);
    expect(await app.exec<boolean>(`${lock} return dialog.open;`)).toBe(true);
    // An address that isn't a web page counts as none.
    expect(await app.exec<boolean>(`${lock} return !!dialog.querySelector(".get-update");`)).toBe(false);
    await app.exec(`localStorage.removeItem("cloud.updateRequired"); return 1;`);
  });
});
