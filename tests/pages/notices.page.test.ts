// Toasts in a real browser: where they stack, that hovering holds them, and that the stack moves
// away from a focused control it covers.
import { afterAll, beforeAll, beforeEach, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch } from "./browser";

let browser: Browser;
let page: Page;
const notices = "/@fs" + new URL("../../web/app/notices.ts", import.meta.url).pathname;

beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => browser?.close());

beforeEach(async () => {
  page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(`${inject("sources")}/index.html`);
  await page.waitForFunction(() => !!document.querySelector("velmora-main-root")?.shadowRoot?.querySelector("nav"));
  // A string, so the test runner leaves the page's import alone.
  await page.evaluate(`import(${JSON.stringify(notices)}).then((module) => { window.notices = module; module.watchNotices(); })`);
});

type Box = { x: number; y: number; width: number; height: number };

async function toastBoxes(): Promise<Box[]> {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll(".sl-toast-stack sl-alert[open]"), (alert) => {
      // The alert's host draws no box; its base part does.
      const r = alert.shadowRoot!.querySelector('[part~="base"]')!.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    }),
  );
}

async function toast(text: string, variant = "primary", ms = 5000) {
  await page.evaluate(
    ([text, variant, ms]) => (window as any).notices.toast(text, variant, ms),
    [text, variant, ms] as const,
  );
}

describe("toasts", () => {
  it("stack one below the other at the top right, 28rem wide", async () => {
    await toast("First.", "danger");
    await toast("Second, with a longer text that wraps onto a second line of the toast.", "warning");
    await toast("Third.", "success");
    await page.waitForFunction(() => document.querySelectorAll(".sl-toast-stack sl-alert[open]").length === 3);
    await page.waitForTimeout(400);
    const boxes = await toastBoxes();
    const stack = await page.evaluate(() => {
      const r = document.querySelector(".sl-toast-stack")!.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, right: r.right };
    });
    expect(stack.width).toBe(448);
    expect(stack.right).toBe(1200);
    expect(stack.y).toBe(0);
    for (let i = 1; i < boxes.length; i++) expect(boxes[i]!.y).toBeGreaterThanOrEqual(boxes[i - 1]!.y + boxes[i - 1]!.height);
    expect(boxes[1]!.height).toBeGreaterThan(boxes[0]!.height);
    await page.close();
  });

  it("stay while the pointer is over them and close with the time left after it leaves", async () => {
    // The page's clock moves only when the test moves it, so what is measured is the toast's own
    // counting, not how fast this machine answers.
    await page.clock.install();
    await page.clock.pauseAt(new Date(Date.now() + 1000));
    await toast("Hold me.", "primary", 1500);
    // The stack shows the toast on its next frame; its time starts once it has finished showing.
    await page.clock.runFor(50);
    await expect
      .poll(() => page.evaluate(() => {
        const alert = document.querySelector(".sl-toast-stack sl-alert[open]");
        return !!alert && alert.shadowRoot!.querySelector('[part~="base"]')!.getAnimations().length === 0;
      }))
      .toBe(true);
    await page.clock.runFor(500);
    const [box] = await toastBoxes();
    await page.mouse.move(box!.x + 40, box!.y + box!.height / 2);
    await page.clock.runFor(2500);
    expect(await toastBoxes()).toHaveLength(1);
    await page.mouse.move(10, 700);
    // 1000 ms were left when the pointer came.
    await page.clock.runFor(900);
    expect(await toastBoxes()).toHaveLength(1);
    await page.clock.runFor(200);
    await expect.poll(() => toastBoxes().then((boxes) => boxes.length)).toBe(0);
    await page.close();
  });

  it("move to the bottom when they cover the focused field, and start at the top again when the stack empties", async () => {
    await page.evaluate(() => {
      const field = document.createElement("input");
      field.id = "field";
      field.style.cssText = "position: fixed; top: 30px; right: 30px; width: 200px;";
      document.body.append(field);
    });
    await toast("Covering the field.", "danger");
    await page.waitForTimeout(400);
    await page.focus("#field");
    await page.waitForFunction(() => document.querySelector(".sl-toast-stack")!.hasAttribute("data-moved"));
    const [moved] = await toastBoxes();
    expect(moved!.y + moved!.height).toBeGreaterThan(700);

    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelectorAll(".sl-toast-stack sl-alert").length === 0);
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await toast("Next.", "danger");
    await page.waitForTimeout(400);
    const [fresh] = await toastBoxes();
    expect(fresh!.y).toBeLessThan(100);
    await page.close();
  });
});
