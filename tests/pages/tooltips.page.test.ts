// Tooltips in a real browser: the pointer can travel from the anchor to the tooltip's body
// without the tooltip closing, and leaving both closes it.
import { afterAll, beforeAll, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch } from "./browser";

let browser: Browser;
let page: Page;
const behaviours = "/@fs" + new URL("../../web/app/page-behaviours.ts", import.meta.url).pathname;
const tooltip = "/@fs" + new URL("../../node_modules/@shoelace-style/shoelace/dist/components/tooltip/tooltip.js", import.meta.url).pathname;

beforeAll(async () => {
  browser = await launch();
  page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  await page.goto(`${inject("sources")}/splash.html`);
  // Strings, so the test runner leaves the page's imports alone.
  await page.evaluate(`Promise.all([import(${JSON.stringify(behaviours)}), import(${JSON.stringify(tooltip)})]).then(([b]) => {
    b.hoverTooltips();
    document.body.innerHTML = '<sl-tooltip content="A tooltip with some words in it" distance="24" placement="top" style="--show-delay: 0ms; --hide-delay: 0ms">' +
      '<button id="anchor" style="position: fixed; left: 300px; top: 300px; width: 120px; height: 40px">Anchor</button></sl-tooltip>';
  })`);
});
afterAll(async () => browser?.close());

const isOpen = () => page.evaluate(() => (document.querySelector("sl-tooltip") as HTMLElement & { open: boolean }).open);

it("stays open along the way from the anchor to its body, and closes when the pointer leaves both", async () => {
  await page.mouse.move(360, 320);
  await page.waitForFunction(() => (document.querySelector("sl-tooltip") as HTMLElement & { open: boolean }).open);
  await page.waitForTimeout(300);
  const body = await page.evaluate(() => {
    const r = document.querySelector("sl-tooltip")!.shadowRoot!.querySelector('[part~="body"]')!.getBoundingClientRect();
    return { x: r.x + r.width / 2, top: r.top, bottom: r.bottom };
  });
  expect(body.bottom).toBeLessThan(300);
  // Up through the 24 px gap into the body, in small steps.
  await page.mouse.move(body.x, (body.top + body.bottom) / 2, { steps: 12 });
  await page.waitForTimeout(300);
  expect(await isOpen()).toBe(true);
  await page.mouse.move(700, 550, { steps: 5 });
  await page.waitForFunction(() => !(document.querySelector("sl-tooltip") as HTMLElement & { open: boolean }).open, null, { timeout: 2000 });
});
