// Drives the script screen of the real program: finds it through the screens' shadow roots,
// reads what it shows, types with real key presses and answers the system's file chooser.
import { output, until, visibleWindows, type App } from "./driver";

// Finds elements through the screens' shadow roots.
const prelude = `
  const deep = (root, sel) => {
    const found = root.querySelector(sel);
    if (found) return found;
    for (const el of root.querySelectorAll("*")) if (el.shadowRoot) { const f = deep(el.shadowRoot, sel); if (f) return f; }
    return null;
  };
  const settle = () => new Promise((r) => setTimeout(r, 50));
  const screen = () => deep(document, "velmora-script-screen");
  const inScreen = (sel) => screen()?.shadowRoot.querySelector(sel) ?? null;
  const shown = (el) => { if (!el) return null; const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 ? el : null; };
  const button = (root, text) => [...root.querySelectorAll("sl-button")].find((b) => shown(b) && b.textContent.replace(/\\s+/g, " ").trim() === text) ?? null;
  const photos = () => screen()?.shadowRoot.querySelector("velmora-photo-text-dialog")?.shadowRoot ?? null;
`;

/** What the screen shows: title, word line, the save button's text, the editor's text, the error line and an open dialog's title. */
export interface Seen {
  title: string;
  words: string;
  save: string;
  text: string;
  error: string;
  dialog: string;
}

/** What the photo dialog shows. */
export interface PhotoSeen {
  open: boolean;
  pages: string[];
  progress: string;
  error: string;
  read: string;
  readEnabled: boolean;
}

export class ScriptPage {
  constructor(private readonly app: App) {}

  run<T>(body: string, ...args: unknown[]): Promise<T> {
    return this.app.run<T>(prelude + body, ...args);
  }

  seen(): Promise<Seen | null> {
    return this.run<Seen | null>(`
      const s = screen();
      if (!shown(s)) return null;
      const root = s.shadowRoot;
      const text = root.querySelector("velmora-script-editor")?.shadowRoot.querySelector(".ProseMirror");
      const save = [...root.querySelectorAll(".actions sl-button")].pop();
      const dialog = [...root.querySelectorAll("sl-dialog")].find((d) => d.open);
      return {
        title: shown(root.querySelector("h2"))?.textContent.trim() ?? "",
        words: shown(root.querySelector(".words"))?.textContent.trim() ?? "",
        save: save?.textContent.trim() ?? "",
        text: shown(text)?.innerText.trim() ?? "",
        error: shown(root.querySelector("p.error"))?.textContent.trim() ?? "",
        dialog: dialog ? dialog.label : "",
      };`);
  }

  until(what: string, ok: (s: Seen) => boolean, ms = 15000): Promise<Seen> {
    return until(what, async () => {
      const s = await this.seen();
      return s && ok(s) ? s : undefined;
    }, ms, 100).catch(async (error: Error) => {
      throw new Error(`${error.message}; the screen shows ${JSON.stringify(await this.seen())}`);
    });
  }

  photoSeen(): Promise<PhotoSeen> {
    return this.run<PhotoSeen>(`
      const root = photos();
      const dialog = root?.querySelector("sl-dialog");
      if (!dialog || !dialog.open) return { open: false, pages: [], progress: "", error: "", read: "", readEnabled: false };
      const read = [...dialog.querySelectorAll('sl-button[variant="primary"]')].pop();
      return {
        open: true,
        pages: [...dialog.querySelectorAll("li")].filter((li) => shown(li)).map((li) => li.textContent.replace(/\\s+/g, " ").trim()),
        progress: shown(dialog.querySelector(".progress span"))?.textContent.trim() ?? "",
        error: shown(dialog.querySelector(".error"))?.textContent.trim() ?? "",
        read: read?.textContent.trim() ?? "",
        readEnabled: !!read && !read.disabled,
      };`);
  }

  untilPhotos(what: string, ok: (s: PhotoSeen) => boolean, ms = 15000): Promise<PhotoSeen> {
    return until(what, async () => {
      const s = await this.photoSeen();
      return ok(s) ? s : undefined;
    }, ms, 100).catch(async (error: Error) => {
      throw new Error(`${error.message}; the photo dialog shows ${JSON.stringify(await this.photoSeen())}`);
    });
  }

  /** Clicks the shown button with this text: on the screen, in its open dialog, or in the photo dialog. */
  click(text: string, where: "screen" | "dialog" | "photos" = "screen"): Promise<void> {
    return this.run(`
      const root = args[1] === "dialog" ? [...screen().shadowRoot.querySelectorAll("sl-dialog")].find((d) => d.open)
        : args[1] === "photos" ? photos()?.querySelector("sl-dialog") : screen().shadowRoot;
      const b = root && button(root, args[0]);
      if (!b) throw new Error("no button " + args[0]);
      b.click();
      await settle();`, text, where);
  }

  /** Chooses an entry of the "Add" menu with a real click, as opening a file chooser needs one. */
  async add(entry: string): Promise<void> {
    await until("the Add menu open", () =>
      this.run<boolean>(`
        const dropdown = inScreen("sl-dropdown");
        if (!dropdown) return false;
        if (!dropdown.open) { dropdown.querySelector('sl-button[slot="trigger"]').click(); await settle(); }
        return dropdown.open && !!shown([...dropdown.querySelectorAll("sl-menu-item")].find((m) => m.textContent.includes(args[0])));`, entry),
    );
    await this.clickAt(`return [...screen().shadowRoot.querySelectorAll("sl-menu-item")].find((m) => m.textContent.includes(args[0]));`, entry);
  }

  /** A real mouse click at the middle of the element the script finds. */
  async clickAt(find: string, ...args: unknown[]): Promise<void> {
    const box = await until("the element to click", () =>
      this.run<{ x: number; y: number } | null>(`
        const el = (() => { ${find} })();
        if (!el || !shown(el)) return null;
        const r = el.getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, ...args).then((b) => b ?? undefined),
    );
    const [win] = await visibleWindows("Create · Velmora");
    if (!win) throw new Error("no main window");
    await output("xdotool", ["windowactivate", "--sync", win.id]).catch(() => "");
    await output("xdotool", ["mousemove", "--window", win.id, String(box.x), String(box.y), "click", "1"]);
  }

  focusEnd(): Promise<void> {
    return this.run(`inScreen("velmora-script-editor").editor.commands.focus("end"); await settle();`);
  }

  pickScript(path: string): Promise<void> {
    return this.run(`
      const browser = deep(document, "velmora-library-browser");
      const row = () => browser.shadowRoot.querySelector('[data-path="' + args[0] + '"] .name');
      // The library lists its folders once it has read them, which under load takes a while.
      for (const end = performance.now() + 30000; !row() && performance.now() < end; ) {
        const scripts = browser.shadowRoot.querySelector('[data-path="Scripts"] .chevron');
        if (scripts && scripts.name === "chevron-right") scripts.click();
        await settle();
      }
      if (!row()) throw new Error("no row " + args[0] + "; the sidebar lists " + [...browser.shadowRoot.querySelectorAll("[data-path]")].map((r) => r.dataset.path).join(", "));
      row().click();`, path);
  }

  tab(name: string): Promise<void> {
    return this.run(`
      const nav = deep(document, 'nav[aria-label="Screens"]');
      [...nav.querySelectorAll("button")].find((x) => x.textContent.trim() === args[0]).click();
      await settle();`, name);
  }

  view(): Promise<string> {
    return this.run<string>(`return deep(document, 'nav[aria-label="Screens"] button[aria-current="page"]')?.textContent.trim() ?? "";`);
  }

  /** Real key presses into the main window. */
  async keys(...steps: ({ key: string } | { type: string })[]): Promise<void> {
    const [win] = await visibleWindows("Create · Velmora");
    if (win) await output("xdotool", ["windowactivate", "--sync", win.id]).catch(() => "");
    for (const step of steps) {
      if ("key" in step) await output("xdotool", ["key", "--clearmodifiers", step.key]);
      else await output("xdotool", ["type", "--delay", "40", step.type]);
    }
  }
}

/** Answers the system's open dialog (GTK's file chooser) titled `title` with this file: a typed "/" opens its location field. */
export async function answerFileChooser(title: string, path: string): Promise<void> {
  const [win] = await until("the file chooser", async () => {
    const list = await visibleWindows(title);
    return list.length === 1 && list;
  }, 30000, 100);
  // Keys go to the focused window, as a user's would. The chooser takes them only once it has
  // drawn its list, so the path is typed again into its location field while it stays open.
  for (let attempt = 0; attempt < 4; attempt++) {
    await output("xdotool", ["windowactivate", "--sync", win!.id]).catch(() => "");
    await new Promise((r) => setTimeout(r, 700));
    await output("xdotool", ["key", "ctrl+l"]);
    await new Promise((r) => setTimeout(r, 300));
    await output("xdotool", ["key", "ctrl+a"]);
    await output("xdotool", ["type", "--delay", "30", path]);
    await new Promise((r) => setTimeout(r, 300));
    await output("xdotool", ["key", "Return"]);
    const closed = await until("the file chooser to close", async () => (await visibleWindows(title)).length === 0, 3000, 100).then(() => true, () => false);
    if (closed) return;
  }
  await until("the file chooser to close", async () => (await visibleWindows(title)).length === 0, 20000, 100).catch(async (error: Error) => {
    throw error;
  });
}
