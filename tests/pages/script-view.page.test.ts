// The prompter's script view in a real browser: lines above the reading line, when the view moves
// to the next line, line starts, the reading strip, and that a move touches only the words whose
// state changes.
import { afterAll, beforeAll, beforeEach, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch } from "./browser";

let browser: Browser;
let page: Page;
const modules = {
  view: "/@fs" + new URL("../../web/speech/prompter/script-view.ts", import.meta.url).pathname,
  words: "/@fs" + new URL("../../web/speech/follow/words.ts", import.meta.url).pathname,
  settings: "/@fs" + new URL("../../web/base/settings.ts", import.meta.url).pathname,
};

beforeAll(async () => {
  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1000, height: 800 } });
  await page.goto(`${inject("sources")}/index.html`);
  await page.evaluate(`Promise.all([import(${JSON.stringify(modules.view)}), import(${JSON.stringify(modules.words)}), import(${JSON.stringify(modules.settings)})])
    .then(([, words, settings]) => { window.words = words; window.settings = settings; })`);
});
afterAll(async () => browser?.close());

// Forty numbered words per paragraph, in a monospaced column 20 characters wide, so every line
// holds the same words: "w00 w01 w02 w03 w04 " is one line of five words.
beforeEach(async () => {
  await page.evaluate(() => {
    document.body.replaceChildren();
    const view = document.createElement("velmora-script-view") as any;
    const text = Array.from({ length: 40 }, (_, i) => `w${String(i).padStart(2, "0")}`).join(" ");
    view.script = (window as any).words.scriptWordsFromText([text, text]);
    view.style.cssText = "position:fixed;left:0;top:0;width:600px;height:600px;font-family:monospace;font-weight:400";
    view.lineLength = 20;
    view.textScale = 0.5;
    document.body.append(view);
    (window as any).view = view;
  });
  await page.waitForFunction(() => (window as any).view.shadowRoot?.querySelectorAll("[data-i]").length === 80);
});

async function set(values: Record<string, unknown>) {
  await page.evaluate(async (values) => {
    Object.assign((window as any).view, values);
    await (window as any).view.updateComplete;
  }, values);
}

/** The view's scroll position once smooth scrolling has come to rest. */
async function restingScroll(): Promise<number> {
  return page.evaluate(async () => {
    const scroller = (window as any).view.shadowRoot.querySelector(".scroller") as HTMLElement;
    let last = -1;
    for (let still = 0; still < 5; ) {
      await new Promise((r) => setTimeout(r, 50));
      still = scroller.scrollTop === last ? still + 1 : 0;
      last = scroller.scrollTop;
    }
    return last;
  });
}

const wordTop = (index: number) =>
  page.evaluate((i) => ((window as any).view.shadowRoot.querySelector(`[data-i="${i}"]`) as HTMLElement).offsetTop, index);

describe("the script view", () => {
  it("shows one line above the reading line in a view three lines tall, whatever is asked", async () => {
    // 44 px × 0.5 × 1.4 = 30.8 px a line; three lines.
    await page.evaluate(() => ((window as any).view.style.height = "92.4px"));
    await set({ linesAbove: 5 });
    await page.waitForFunction(() => (window as any).view.effectiveLinesAbove === 1);
    // The first line sits one line down (its word box a little inside the line), nothing else above it.
    const first = await wordTop(0);
    expect(first).toBeGreaterThanOrEqual(30.8);
    expect(first).toBeLessThan(30.8 + 5);
    await set({ linesAbove: 0 });
    expect(await page.evaluate(() => (window as any).view.effectiveLinesAbove)).toBe(0);
  });

  it.each([
    [0.5, 3, "next"],
    [0.5, 2, "same"],
    [1, 4, "same"],
    [0.75, 4, "next"],
  ])("with followNextLineAt %d, word %d of a line of five scrolls to the %s line", async (at, column, expected) => {
    await page.evaluate((at) => (window as any).settings.updateSettings({ followNextLineAt: at }), at);
    await set({ linesAbove: 1, position: 10 + column });
    const lineHeight = 30.8;
    const line = await wordTop(10);
    const next = await wordTop(15);
    expect(next).toBeGreaterThan(line);
    const target = expected === "next" ? next : line;
    expect(Math.abs((await restingScroll()) - Math.max(0, target - lineHeight * 1.25))).toBeLessThanOrEqual(1);
  });

  it("gives line starts, -1 before the first line and null after the last", async () => {
    const cases: [number, 1 | -1, number | null][] = [
      [-1, -1, -1],
      [0, -1, -1],
      [3, -1, -1],
      [7, -1, 0],
      [7, 1, 10],
      [-1, 1, 5],
      [79, 1, null],
      [77, -1, 70],
    ];
    for (const [position, direction, expected] of cases) {
      await set({ position });
      expect(await page.evaluate((d) => (window as any).view.lineStart(d), direction), `${position} ${direction}`).toBe(expected);
    }
  });

  it("lays the reading strip on the current line and removes it when off", async () => {
    await set({ position: 12, readingStrip: "after" });
    const box = await page.evaluate(() => {
      const root = (window as any).view.shadowRoot;
      const strip = root.querySelector(".strip.after") as HTMLElement;
      const word = root.querySelector('[data-i="12"]') as HTMLElement;
      return { top: strip.offsetTop, height: strip.offsetHeight, wordTop: word.offsetTop, wordHeight: word.offsetHeight };
    });
    expect(box.height).toBeCloseTo(30.8, 0);
    expect(box.top).toBeCloseTo(box.wordTop - (30.8 - box.wordHeight) / 2, 0);
    await set({ readingStrip: "off" });
    expect(await page.evaluate(() => (window as any).view.shadowRoot.querySelector(".strip"))).toBeNull();
  });

  it("touches only the words whose state changes when the position moves", async () => {
    await set({ position: 30 });
    const changed = await page.evaluate(async () => {
      const view = (window as any).view;
      const touched = new Set<string>();
      const observer = new MutationObserver((records) => records.forEach((r) => touched.add((r.target as HTMLElement).dataset.i ?? "?")));
      observer.observe(view.shadowRoot, { subtree: true, attributes: true, childList: true, characterData: true });
      view.position = 31;
      await view.updateComplete;
      await new Promise((r) => setTimeout(r, 0));
      observer.disconnect();
      const now = [...view.shadowRoot.querySelectorAll(".w.now")].map((el: HTMLElement) => el.dataset.i);
      const read = view.shadowRoot.querySelectorAll(".w.read").length;
      return { touched: [...touched].filter((i) => i !== "?").sort(), now, read };
    });
    expect(changed).toEqual({ touched: ["30", "31"], now: ["31"], read: 31 });
  });
});
