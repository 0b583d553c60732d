// What a person sees and does in the main window: the first element on screen that matches a
// selector (steps "host >>> inner" go through shadow roots) and shows a text, with its box;
// real pointer clicks and drags at its middle through xdotool; pictures through ffmpeg.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { output, root, until, visibleWindows, type App } from "../driver";

export interface Seen {
  x: number;
  y: number;
  width: number;
  height: number;
  text: string;
}

// The elements that match `selector`, in `found`: each step of "host >>> inner" searches the shadow
// roots under what the step before found.
const piercingQuery = `
  const all = (node, sel, out = []) => {
    out.push(...node.querySelectorAll(sel));
    for (const el of node.querySelectorAll("*")) if (el.shadowRoot) all(el.shadowRoot, sel, out);
    return out;
  };
  let found = [document];
  for (const step of selector.split(">>>").map((part) => part.trim())) found = found.flatMap((node) => all(node.shadowRoot ?? node, step));`;

// With `clipping` (the roads ask for it), an element scrolled out of a box that clips doesn't count.
export const seenScript = `
  const [selector, text, clipping] = arguments;
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1 || r.bottom <= 0 || r.right <= 0 || r.top >= innerHeight || r.left >= innerWidth) return false;
    let clipped = true;
    // Up the tree as it is drawn: a slotted element sits where its slot is.
    for (let e = el; e; e = e.assignedSlot || e.parentElement || e.getRootNode().host) {
      const s = getComputedStyle(e);
      if (s.visibility === "hidden" || s.display === "none" || Number(s.opacity) === 0) return false;
      // Scrolled out of a box that clips: the middle must be inside every such box on the way up,
      // up to a layer placed on its own (a menu's popup), which the boxes it floats over don't clip.
      if (clipping && clipped && e !== el && (s.overflowX !== "visible" || s.overflowY !== "visible")) {
        const box = e.getBoundingClientRect();
        const x = r.x + r.width / 2, y = r.y + r.height / 2;
        if (x < box.left || x > box.right || y < box.top || y > box.bottom) return false;
      }
      if (s.position === "fixed" || s.position === "absolute") clipped = false;
    }
    return true;
  };
  ${piercingQuery}
  const shown = (el) => (el.innerText ?? el.textContent ?? "").trim() || el.getAttribute("label") || el.getAttribute("aria-label") || "";
  const hit = found.find((el) => (text === null || shown(el).includes(text)) && visible(el));
  if (!hit) return null;
  const r = hit.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height, text: shown(hit) };`;

// What a drop-down list shows as chosen: its display field's text.
const chosenScript = `
  const [selector] = arguments;
  ${piercingQuery}
  const select = found.find((el) => el.getBoundingClientRect().width > 0);
  const input = select?.shadowRoot?.querySelector(".select__display-input");
  return input ? input.value.trim() : null;`;

/**
 * The main window: the largest visible window of that name (a splash window may share it for a
 * while), of the given processes when named (a program an earlier file started on the same
 * display may still be closing its window).
 */
export async function mainWindow(pids: number[] = []): Promise<string> {
  const search = async (pid?: number) =>
    (await output("xdotool", ["search", "--onlyvisible", ...(pid ? ["--pid", String(pid)] : []), "--name", "Velmora$"]).catch(() => "")).split("\n").filter(Boolean);
  return until(
    "the main window",
    async () => {
      const ids = pids.length ? (await Promise.all(pids.map(search))).flat() : await search();
      let best: { id: string; area: number } | undefined;
      for (const id of ids) {
        const info = await output("xwininfo", ["-id", id]).catch(() => "");
        const area = Number(/Width: (\d+)/.exec(info)?.[1] ?? 0) * Number(/Height: (\d+)/.exec(info)?.[1] ?? 0);
        if (area >= 800 * 500 && (!best || area > best.area)) best = { id, area };
      }
      return best?.id;
    },
    20000,
    100,
  );
}

/**
 * Answers the system's save dialog with `dest`, typed as a person would: the dialog is brought to
 * the front first, since keys go to the focused window. It is waited for within a test's own limit
 * (the wait's patience included), so a dialog that never comes fails by name instead of as the
 * test's timeout.
 */
export async function answerSaveDialog(dest: string, ms = 60000): Promise<void> {
  const [dialog] = await until("the save dialog", async () => {
    const list = await visibleWindows("Save File");
    return list.length === 1 && list;
  }, ms, 100);
  await output("xdotool", ["windowactivate", "--sync", dialog!.id]);
  await output("xdotool", ["key", "ctrl+a"]);
  await output("xdotool", ["type", "--delay", "20", dest]);
  await output("xdotool", ["key", "Return"]);
}

/**
 * Saves what a window shows as build/e2e-pictures/{name}.png. ffmpeg reads the window without
 * grabbing the server: a grabbing capture that waits for an event can stall every X client, the
 * program included.
 */
export function windowPicture(window: string, name: string): void {
  if (!window) return;
  const folder = join(root, "build/e2e-pictures");
  mkdirSync(folder, { recursive: true });
  // A road walked again after a failure keeps the first failure's picture beside its own.
  let file = join(folder, `${name}.png`);
  for (let n = 2; name.startsWith("failed-") && existsSync(file) && Date.now() - statSync(file).mtimeMs < 3_600_000; n++) file = join(folder, `${name}-${n}.png`);
  spawnSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "x11grab", "-window_id", window, "-i", process.env.DISPLAY ?? ":0", "-frames:v", "1", file], {
    timeout: 15_000,
  });
}

export class Screen {
  constructor(
    readonly app: App,
    public window: string,
    readonly prefix: string,
  ) {}

  static async of(app: App, prefix: string): Promise<Screen> {
    return new Screen(app, await mainWindow(), prefix);
  }

  seen(selector: string, text: string | null = null): Promise<Seen | null> {
    return this.app.exec<Seen | null>(seenScript, selector, text);
  }

  shown(what: string, selector: string, text: string | null = null, ms = 10000): Promise<Seen> {
    return until(what, () => this.seen(selector, text).then((s) => s ?? undefined), ms, 100);
  }

  /** A real click at the middle of what the screen shows. */
  async click(what: string, selector: string, text: string | null = null): Promise<Seen> {
    const box = await this.shown(what, selector, text);
    this.window = await mainWindow();
    this.clickAt(box.x + box.width / 2, box.y + box.height / 2);
    return box;
  }

  /**
   * Clicks until what the click should bring shows (a press can be lost while the machine is
   * busy), and answers what showed.
   */
  async clickFor(what: string, selector: string, text: string | null, then: { selector: string; text?: string | null }, tries = 4): Promise<Seen> {
    for (let attempt = 1; ; attempt++) {
      // A press that only answered slowly must not be pressed again: a second press on a menu's
      // button closes the menu the first one is still opening.
      if (attempt === 1 || !(await this.seen(then.selector, then.text ?? null))) await this.click(what, selector, text);
      try {
        return await this.shown(`after ${what}`, then.selector, then.text ?? null, 4000 * attempt);
      } catch (error) {
        if (attempt >= tries) throw error;
      }
    }
  }

  /** Clicks until what was clicked is gone from the screen (a dialog's Close, say), as `clickFor` does for what should show. */
  async clickAway(what: string, selector: string, text: string | null, tries = 4): Promise<void> {
    const open = async () => (await this.seen(selector, text)) !== null;
    for (let attempt = 1; ; attempt++) {
      if (await open()) await this.click(what, selector, text).catch(() => undefined);
      try {
        await until(`${what} gone`, async () => !(await open()), 4000 * attempt, 100);
        return;
      } catch (error) {
        if (attempt >= tries) throw error;
      }
    }
  }

  /**
   * Picks an option of a drop-down list as a person does: opens it, waits until the option stays
   * on screen (a list still opening, or closing after a second press, shows it only for a moment),
   * presses it, and checks the list then shows it as chosen; starts over when a press was lost.
   */
  async choose(what: string, select: string, option: string, then?: { selector: string; text?: string | null }, tries = 4): Promise<void> {
    const optionSelector = `${select.split(">>>").slice(0, -1).join(">>>")}>>> sl-option`;
    const chosen = async () => (await this.app.exec<string | null>(chosenScript, select))?.includes(option) === true;
    for (let attempt = 1; ; attempt++) {
      try {
        if (!(await this.seen(optionSelector, option))) await this.click(what, select);
        await until(`the option ${option} of ${what}, staying open`, async () => {
          if (!(await this.seen(optionSelector, option))) return undefined;
          await new Promise((done) => setTimeout(done, 300));
          return (await this.seen(optionSelector, option)) ?? undefined;
        }, 6000, 100);
        await this.click(`the option ${option}`, optionSelector, option);
        await until(`${what} showing ${option}`, async () => (await chosen()) || undefined, 4000, 100);
        if (then) await this.shown(`after choosing ${option}`, then.selector, then.text ?? null, 4000);
        return;
      } catch (error) {
        if (attempt >= tries) throw error;
      }
    }
  }

  clickAt(x: number, y: number): void {
    spawnSync("xdotool", ["mousemove", "--window", this.window, String(Math.round(x)), String(Math.round(y)), "click", "1"]);
  }

  /** A real drag with the primary button, in small steps as a hand moves. */
  drag(from: { x: number; y: number }, to: { x: number; y: number }, steps = 12): void {
    const at = (x: number, y: number) => ["mousemove", "--window", this.window, String(Math.round(x)), String(Math.round(y))];
    spawnSync("xdotool", [...at(from.x, from.y), "mousedown", "1"]);
    for (let i = 1; i <= steps; i++) {
      spawnSync("xdotool", [...at(from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps), "sleep", "0.02"]);
    }
    spawnSync("xdotool", [...at(to.x, to.y), "mouseup", "1"]);
  }

  key(...keys: string[]): void {
    // Keys go to the focused window through the X test extension; events sent to a window are ignored.
    spawnSync("xdotool", ["key", "--clearmodifiers", ...keys]);
  }

  type(text: string): void {
    spawnSync("xdotool", ["type", "--delay", "30", "--", text]);
  }

  picture(name: string): void {
    windowPicture(this.window, `${this.prefix}-${name}`);
  }
}
