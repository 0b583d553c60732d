// The library's item and folder pickers in a real Chromium, driven by real keys and clicks.
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch } from "./browser";

let browser: Browser;
let page: Page;
const module = (name: string) => "/@fs" + new URL(`../../web/library/browser/${name}.ts`, import.meta.url).pathname;

// Scripts: Intro.md at the top; the folder Talks holding Keynote.md and the folder Old with Draft.md.
const tree = {
  path: "Scripts",
  name: "Scripts",
  items: [{ path: "Scripts/Intro.md", name: "Intro" }],
  folders: [
    {
      path: "Scripts/Talks",
      name: "Talks",
      items: [{ path: "Scripts/Talks/Keynote.md", name: "Keynote", keywords: "conference" }],
      folders: [{ path: "Scripts/Talks/Old", name: "Old", items: [{ path: "Scripts/Talks/Old/Draft.md", name: "Draft" }], folders: [] }],
    },
  ],
};

beforeAll(async () => {
  browser = await launch();
  page = await browser.newPage();
  await page.goto(`${inject("sources")}/index.html`);
  await page.evaluate(`Promise.all([import(${JSON.stringify(module("item-picker"))}), import(${JSON.stringify(module("folder-picker"))})])
    .then(([items, folders]) => { window.pickItem = items.pickItem; window.pickFolder = folders.pickFolder; })`);
});
afterAll(async () => browser?.close());

/** Starts a pick in the page; the answer is read later with `answer()`. */
async function startPick(options: Record<string, unknown>, kind = "pickItem"): Promise<void> {
  await page.evaluate(
    ([kind, options]) => {
      const w = window as unknown as Record<string, (o: unknown) => Promise<unknown>> & { picked: unknown };
      w.picked = "pending";
      void w[kind as string]!(options).then((value) => (w.picked = value));
    },
    [kind, options] as const,
  );
  await page.locator(kind === "pickItem" ? "velmora-item-picker sl-input input" : "velmora-folder-picker .row").first().waitFor();
  // The dialog has finished opening when its panel has stopped moving.
  await page.waitForTimeout(400);
}
async function answer(): Promise<unknown> {
  await page.waitForFunction(() => (window as unknown as { picked: unknown }).picked !== "pending");
  return page.evaluate(() => (window as unknown as { picked: unknown }).picked);
}
const focusedRow = () => page.evaluate(() => document.querySelector("velmora-item-picker")!.shadowRoot!.activeElement?.getAttribute("data-path") ?? null);

describe("the item picker", () => {
  it("Enter in the search takes the first found item", async () => {
    await startPick({ title: "Choose a script", tree });
    await page.keyboard.type("keynote");
    await page.locator("velmora-item-picker .found").filter({ hasText: "1 found" }).waitFor();
    await page.keyboard.press("Enter");
    expect(await answer()).toBe("Scripts/Talks/Keynote.md");
  });

  it("Down leaves the search, Right and Left open and close folders, Up returns to the search", async () => {
    await startPick({ title: "Choose a script", tree, none: "No script" });
    await page.keyboard.press("ArrowDown");
    expect(await focusedRow()).toBe(null); // the none row has no path
    await page.keyboard.press("ArrowDown");
    expect(await focusedRow()).toBe("Scripts/Talks");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowDown");
    expect(await focusedRow()).toBe("Scripts/Talks/Old");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowDown");
    expect(await focusedRow()).toBe("Scripts/Talks/Old/Draft.md");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowDown");
    // Old closed: below it comes Keynote, not Draft.
    expect(await focusedRow()).toBe("Scripts/Talks/Keynote.md");
    for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowUp");
    const inSearch = await page.evaluate(() => document.querySelector("velmora-item-picker")!.shadowRoot!.activeElement?.tagName);
    expect(inSearch).toBe("SL-INPUT");
    // Typing on a row goes back to the search with the letter.
    await page.keyboard.press("ArrowDown");
    await page.keyboard.type("dr");
    await page.locator("velmora-item-picker .found").filter({ hasText: "1 found" }).waitFor();
    await page.keyboard.press("Enter");
    expect(await answer()).toBe("Scripts/Talks/Old/Draft.md");
  });

  it("opens to the current item, previews on click, and answers null on Cancel", async () => {
    await startPick({ title: "Choose a script", tree, current: "Scripts/Talks/Old/Draft.md" });
    await page.locator('velmora-item-picker [data-path="Scripts/Talks/Old/Draft.md"][aria-selected="true"]').waitFor();
    await page.locator("velmora-item-picker sl-button").filter({ hasText: "Cancel" }).click();
    expect(await answer()).toBe(null);
    // With a preview: a click shows the first 4000 characters, an empty script says so, OK takes it.
    await page.evaluate((options) => {
      const w = window as unknown as Record<string, any>;
      w.picked = "pending";
      const preview = async (path: string) => (path.endsWith("Intro.md") ? "" : "x".repeat(5000));
      void w.pickItem({ ...options, preview }).then((v: unknown) => (w.picked = v));
    }, { title: "Preview", tree });
    const shown = page.locator('velmora-item-picker [data-role="preview"]');
    await shown.filter({ hasText: "Click a script to see it here." }).waitFor();
    await page.locator('velmora-item-picker [data-path="Scripts/Intro.md"]').click();
    await shown.filter({ hasText: "This script is empty." }).waitFor();
    await page.locator('velmora-item-picker [data-path="Scripts/Talks"]').click();
    await page.locator('velmora-item-picker [data-path="Scripts/Talks/Keynote.md"]').click();
    await shown.filter({ hasText: "xxx" }).waitFor();
    expect((await shown.textContent())!.length).toBe(4000);
    await page.locator("velmora-item-picker sl-button").filter({ hasText: "OK" }).click();
    expect(await answer()).toBe("Scripts/Talks/Keynote.md");
  });
});

describe("the folder picker", () => {
  it("leaves out the excluded folder and its contents, and won't move to the current folder", async () => {
    await startPick({ title: "Move Talks", root: tree, current: "Scripts", exclude: ["Scripts/Talks/Old"] }, "pickFolder");
    const labels = await page.locator("velmora-folder-picker .row").allTextContents();
    expect(labels.map((l) => l.trim())).toEqual(["Scripts (current folder)", "Talks"]);
    const move = page.locator("velmora-folder-picker sl-button[variant=primary]");
    expect(await move.getAttribute("disabled")).not.toBe(null);
    await page.locator('velmora-folder-picker .row[data-path="Scripts/Talks"]').click();
    await move.click();
    expect(await answer()).toBe("Scripts/Talks");
  });
});
