// Helpers for driving the prompter in a page of the real program: its elements sit in shadow
// roots, so every script here walks them.
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { App, until } from "./driver";

export const deep = `const deep = (sel) => {
  const out = [];
  const walk = (root) => {
    out.push(...root.querySelectorAll(sel));
    for (const el of root.querySelectorAll("*")) if (el.shadowRoot) walk(el.shadowRoot);
  };
  walk(document);
  return out;
};
const panel = () => deep("velmora-prompter-panel")[0];
const view = () => panel()?.shadowRoot.querySelector("velmora-script-view");
const button = (text) => deep("sl-button").find((b) => b.textContent.replace(/\\s+/g, " ").trim() === text && !b.disabled);
`;

/** A home folder whose library holds these scripts (path under "Scripts" → text). */
export function homeWithScripts(scripts: Record<string, string>): string {
  const home = mkdtempSync(join(tmpdir(), "velmora-e2e-"));
  const folder = join(home, "data/com.nordquill.velmora/library/Scripts");
  mkdirSync(folder, { recursive: true });
  for (const [name, text] of Object.entries(scripts)) writeFileSync(join(folder, name), text);
  return home;
}

/**
 * Stores settings in the main page and loads it again, as a user's saved settings would be. The
 * page that goes away may still write its own record meanwhile, so the new page's storage is
 * checked and the write made again when it lost.
 */
export async function withSettings(app: App, settings: Record<string, unknown>, prompter: Record<string, unknown> = {}): Promise<void> {
  await app.useWindow("main");
  for (let attempt = 0; attempt < 3; attempt++) {
    await app.run(
      `localStorage.setItem("app.settings", JSON.stringify(args[0]));
       localStorage.setItem("prompter.settings", JSON.stringify(args[1]));
       window.__leaving = true;`,
      settings,
      prompter,
    );
    await app.reload();
    await until(
      "the main page again",
      () => app.run<boolean>(`${deep} return !window.__leaving && (!!panel() || deep("velmora-prompter-window-control").length > 0);`),
      20000,
      100,
    );
    const kept = await app.run<boolean>(
      `const [a, p] = args;
       const sa = JSON.parse(localStorage.getItem("app.settings") || "{}");
       const sp = JSON.parse(localStorage.getItem("prompter.settings") || "{}");
       return Object.entries(a).every(([k, v]) => JSON.stringify(sa[k]) === JSON.stringify(v)) &&
         Object.entries(p).every(([k, v]) => JSON.stringify(sp[k]) === JSON.stringify(v));`,
      settings,
      prompter,
    );
    if (kept) return;
  }
  throw new Error("the settings didn't stay");
}

/** Clicks the enabled button with this label in the current page. */
export async function click(app: App, label: string): Promise<void> {
  await until(`the button "${label}"`, () => app.run<boolean>(`${deep} const b = button(args[0]); if (!b) return false; b.click(); return true;`, label));
}

export interface ViewState {
  index: number;
  scrollTop: number;
  position: number;
  status: string;
  alerts: string;
  playing: boolean;
  mode: string;
}

export function viewState(app: App): Promise<ViewState> {
  return app.run<ViewState>(`${deep}
    const p = panel();
    const now = view()?.shadowRoot.querySelector(".w.now");
    return {
      index: now ? Number(now.dataset.i) : -1,
      scrollTop: view()?.shadowRoot.querySelector(".scroller").scrollTop ?? 0,
      position: p.readingPosition,
      status: p.shadowRoot.querySelector(".status")?.textContent.trim() ?? "",
      alerts: [...p.shadowRoot.querySelectorAll("sl-alert")].map((a) => a.textContent.replace(/\\s+/g, " ").trim()).join(" | "),
      playing: p.playing,
      mode: JSON.parse(localStorage.getItem("prompter.settings") || "{}").mode ?? "voice",
    };`);
}

/** What the prompter's page noted while it listened: each new recogniser text and each move of the highlight, with its time (ms since the epoch). */
export interface ListeningRecord {
  heard: [number, string][];
  shown: [number, number][];
}

/**
 * Starts listening in the prompter's panel, the page noting on every frame what the recogniser has
 * said so far and where the highlight is, and waits until it listens. The answer fetches the notes.
 */
export async function listenNoting(app: App): Promise<() => Promise<ListeningRecord>> {
  await app.run(`${deep}
    const p = panel();
    window.__listening = { heard: [], shown: [] };
    let lastHeard = "", lastPos = p.readingPosition;
    const tick = () => {
      const heard = (p.listener.finals.join(" ") + " " + p.listener.partial).trim();
      if (heard !== lastHeard) { lastHeard = heard; window.__listening.heard.push([Date.now(), heard]); }
      if (p.readingPosition !== lastPos) { lastPos = p.readingPosition; window.__listening.shown.push([Date.now(), lastPos]); }
      requestAnimationFrame(tick);
    };
    tick();
    p.listen();`);
  await until("listening", () => app.run<boolean>(`${deep} return panel().listener.state === "listening";`), 20000, 50);
  return () => app.run<ListeningRecord>(`return window.__listening;`);
}
