// The script screen in the real program: a script picked in the sidebar opens in the editor,
// typed text and formatting save into the library, leaving with changes asks first, and text
// comes in from a Word file through the system's file chooser.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { App, until } from "./driver";
import { answerFileChooser, ScriptPage } from "./script-page";

let app: App;
let screen: ScriptPage;
let library: string;
const abs = (path: string) => join(library, path);
const put = (path: string, content: string) => {
  mkdirSync(dirname(abs(path)), { recursive: true });
  writeFileSync(abs(path), content);
};

beforeAll(async () => {
  app = await App.start();
  screen = new ScriptPage(app);
  await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
  library = join(app.home, "data/com.nordquill.velmora/library");
  put("Scripts/Talk.txt", "Hello there.\n");
  // The prompter reads this script, so it must follow the script when saving renames it.
  // The page marked before the reload tells the old page from the new one, so nothing below
  // reaches into a page that is about to go away; the old page may still write its own prompter
  // record as it goes, so the new page's record is checked and written again when it lost.
  for (let attempt = 0; attempt < 3; attempt++) {
    await app.run(`window.__oldPage = true; localStorage.setItem("prompter.settings", JSON.stringify({ scriptPath: "Scripts/Talk.txt" }));`);
    await app.reload();
    await until("the page reloaded", () => app.run<boolean>(`return window.__oldPage !== true && document.readyState === "complete";`).catch(() => false), 20000, 100);
    const kept = await app.run<string | null>(`return JSON.parse(localStorage.getItem("prompter.settings") || "{}").scriptPath ?? null;`);
    if (kept === "Scripts/Talk.txt") break;
  }
  await until("the library sidebar", () => screen.run<boolean>(`return !!deep(document, "velmora-library-browser");`).catch(() => false), 20000);
});
afterAll(async () => app?.stop());

describe("the script screen in the real program", () => {
  it("opens a picked script; typing and bold then Ctrl+S store it as Markdown, and the pick and the prompter follow", async () => {
    await screen.pickScript("Scripts/Talk.txt");
    const opened = await screen.until("the script screen", (s) => s.title === "Talk" && s.text === "Hello there.");
    expect(opened.words).toBe("2 words · about 1 min to read aloud");
    expect(opened.save).toBe("Saved");

    await screen.focusEnd();
    await screen.keys({ type: " Now" }, { key: "ctrl+b" }, { type: " loud" }, { key: "ctrl+b" });
    const typed = await screen.until("the typed words", (s) => s.text === "Hello there. Now loud");
    expect(typed.save).toBe("Save");
    expect(typed.words).toBe("4 words · about 1 min to read aloud");

    await screen.keys({ key: "ctrl+s" });
    await screen.until("saved", (s) => s.save === "Saved");
    await until("the Markdown file", async () => existsSync(abs("Scripts/Talk.md")) && !existsSync(abs("Scripts/Talk.txt")), 10000, 100);
    expect(readFileSync(abs("Scripts/Talk.md"), "utf8")).toBe("Hello there. Now **loud**\n");
    const followed = await screen.run<{ picked: string; prompter: string | null }>(`
      return { picked: deep(document, "velmora-library-browser").selected, prompter: JSON.parse(localStorage.getItem("prompter.settings")).scriptPath };`);
    expect(followed).toEqual({ picked: "Scripts/Talk.md", prompter: "Scripts/Talk.md" });
  });

  it("is clean again once every edit is undone", async () => {
    await screen.focusEnd();
    await screen.keys({ type: " again" });
    await screen.until("changed", (s) => s.save === "Save");
    // Undo one step at a time until the screen says it is saved. Each undo is waited for, as a
    // second press sent before the first shows would undo past the saved text. The editor groups
    // keys typed close together into one step, so a busy computer, slow between keys, may leave
    // as many steps as letters typed.
    for (let i = 0; i <= " again".length; i++) {
      const before = await screen.seen();
      if (before?.save === "Saved") break;
      await screen.keys({ key: "ctrl+z" });
      await screen.until("the undo taken", (s) => s.text !== before?.text);
    }
    const back = await screen.until("back to the saved text", (s) => s.save === "Saved");
    expect(back.text).toBe("Hello there. Now loud");
  });

  it("asks before leaving with changes: closing stays, don't save leaves, save leaves with the text stored, and a failed save stays", async () => {
    await screen.focusEnd();
    await screen.keys({ type: " One" });
    await screen.until("changed", (s) => s.save === "Save");

    // Closed: stays on the screen with the changes.
    await screen.tab("Publish");
    await screen.until("the question", (s) => s.dialog === "Save changes?");
    await screen.keys({ key: "Escape" });
    await screen.until("the question gone", (s) => s.dialog === "" && s.text.endsWith("One"));
    expect(await screen.view()).toBe("Create");

    // Don't save: leaves, and the file keeps what was saved.
    await screen.tab("Publish");
    await screen.until("the question", (s) => s.dialog === "Save changes?");
    await screen.click("Don't save", "dialog");
    await until("the Publish screen", async () => (await screen.view()) === "Publish");
    expect(readFileSync(abs("Scripts/Talk.md"), "utf8")).toBe("Hello there. Now **loud**\n");

    // Back to the script as it is stored; Save: stored, then leaves.
    await screen.tab("Create");
    await screen.until("the stored script", (s) => s.text === "Hello there. Now loud");
    // At the end of the bold word, typing goes on in bold.
    await screen.focusEnd();
    await screen.keys({ type: " Two" });
    await screen.until("changed", (s) => s.save === "Save");
    await screen.tab("Publish");
    await screen.until("the question", (s) => s.dialog === "Save changes?");
    await screen.click("Save", "dialog");
    await until("the Publish screen", async () => (await screen.view()) === "Publish");
    expect(readFileSync(abs("Scripts/Talk.md"), "utf8")).toBe("Hello there. Now **loud Two**\n");

    // A save that fails keeps the question up and the screen where it is.
    await screen.tab("Create");
    await screen.until("the stored script", (s) => s.text === "Hello there. Now loud Two");
    rmSync(abs("Scripts/Talk.md"));
    mkdirSync(abs("Scripts/Talk.md/blocked"), { recursive: true });
    await screen.focusEnd();
    await screen.keys({ type: " Three" });
    await screen.until("changed", (s) => s.save === "Save");
    await screen.tab("Publish");
    await screen.until("the question", (s) => s.dialog === "Save changes?");
    await screen.click("Save", "dialog");
    const failed = await screen.until("the failure shown", (s) => s.error !== "");
    expect(failed.dialog).toBe("Save changes?");
    expect(failed.save).toBe("Save");
    expect(await screen.view()).toBe("Create");
    await screen.click("Don't save", "dialog");
    await until("the Publish screen", async () => (await screen.view()) === "Publish");
    rmSync(abs("Scripts/Talk.md"), { recursive: true });
    put("Scripts/Talk.md", "Hello there.\n");
    await screen.tab("Create");
  });

  it("puts a Word document made by LibreOffice in at the cursor, through the file chooser", async () => {
    const work = mkdtempSync(join(tmpdir(), "velmora-docx-"));
    writeFileSync(join(work, "Notes.html"), "<html><body><p>From <b>Word</b> file.</p><ul><li>First point</li></ul></body></html>");
    const made = spawnSync("soffice", ["--headless", "--convert-to", "docx:MS Word 2007 XML", "--outdir", work, join(work, "Notes.html")], {
      env: { ...process.env, HOME: work },
      encoding: "utf8",
    });
    expect(made.status, made.stderr).toBe(0);
    const docx = join(work, "Notes.docx");
    expect(existsSync(docx)).toBe(true);

    put("Scripts/Imported.txt", "Hello there.\n");
    await app.invoke("plugin:event|emit", { event: "bridge:library-changed", payload: { from: "test", payload: null } });
    await screen.pickScript("Scripts/Imported.txt");
    await screen.until("the script", (s) => s.title === "Imported" && s.text === "Hello there.");
    await screen.focusEnd();
    await screen.add("Text from file");
    await answerFileChooser("Text from file", docx);
    const inserted = await screen.until("the document's text", (s) => s.text.includes("First point"), 30000);
    expect(inserted.text.split(/\n+/)).toEqual(["Hello there.", "From Word file.", "First point"]);
    expect(await screen.run<unknown>(`return screen().blocks;`)).toEqual([
      { type: "paragraph", runs: [{ text: "Hello there.", marks: [] }] },
      { type: "paragraph", runs: [{ text: "From ", marks: [] }, { text: "Word", marks: ["bold"] }, { text: " file.", marks: [] }] },
      { type: "bullet", runs: [{ text: "First point", marks: [] }] },
    ]);
  });
});
