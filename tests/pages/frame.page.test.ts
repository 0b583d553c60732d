// The main frame as a browser shows the built pages, in both themes; the screenshots are kept
// under tests/out/ to look at.
import { mkdirSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser } from "playwright-core";
import { launch, outFolder } from "./browser";

let browser: Browser;

beforeAll(async () => {
  browser = await launch();
  mkdirSync(outFolder, { recursive: true });
});
afterAll(async () => browser?.close());

async function openFrame(theme: string | null, width = 1280) {
  const page = await browser.newPage({ viewport: { width, height: 800 } });
  if (theme) await page.addInitScript((value) => localStorage.setItem("theme", value), theme);
  await page.goto(`${inject("built")}/`);
  await page.waitForFunction(() => !!document.querySelector("velmora-main-root")?.shadowRoot?.querySelector("nav button"));
  await page.waitForTimeout(300);
  return page;
}

describe("the main frame", () => {
  it.each(["light", "dark"])("draws in the %s theme", async (theme) => {
    const page = await openFrame(theme);
    const look = await page.evaluate(() => ({
      classes: document.documentElement.className,
      scheme: document.documentElement.style.colorScheme,
      background: getComputedStyle(document.body).backgroundColor,
      title: document.title,
      tabs: Array.from(document.querySelector("velmora-main-root")!.shadowRoot!.querySelectorAll("nav button"), (b) => b.textContent!.trim()),
    }));
    expect(look.classes).toContain(`sl-theme-${theme}`);
    expect(look.scheme).toBe(theme);
    expect(look.background).toBe(theme === "dark" ? "rgb(26, 26, 30)" : "rgb(255, 255, 255)");
    expect(look.title).toBe("Create · Velmora");
    expect(look.tabs).toEqual(["Create", "Publish"]);
    await page.screenshot({ path: `${outFolder}frame-${theme}.png` });
    await page.close();
  });

  it("hides the Get the app button in a window 480 px wide or less", async () => {
    const visible = async (width: number) => {
      const page = await openFrame("light", width);
      const shown = await page.evaluate(() => {
        const button = document.querySelector("velmora-main-root")!.shadowRoot!.querySelector(".get-app")!;
        return getComputedStyle(button).display !== "none";
      });
      await page.close();
      return shown;
    };
    expect(await visible(481)).toBe(true);
    expect(await visible(480)).toBe(false);
  });

  it("preloads the application's modules, but not on a viewer page", async () => {
    const page = await openFrame(null);
    const startPreloaded = () =>
      page.evaluate(() => Array.from(document.querySelectorAll<HTMLLinkElement>('link[rel="modulepreload"]')).some((link) => /\/start-/.test(link.href)));
    expect(await startPreloaded()).toBe(true);
    await page.goto(`${inject("built")}/s/abcdefgh`);
    await page.waitForFunction(() => !!document.querySelector("velmora-share-viewer-page"));
    expect(await startPreloaded()).toBe(false);
    await page.close();
  });

  it("refuses a click on a dialog's backdrop", async () => {
    const page = await openFrame(null);
    const stillOpen = await page.evaluate(async () => {
      const dialog = document.createElement("sl-dialog");
      dialog.label = "Test";
      document.body.append(dialog);
      await customElements.whenDefined("sl-dialog");
      await dialog.show();
      (dialog.shadowRoot!.querySelector(".dialog__overlay") as HTMLElement).click();
      await new Promise((r) => setTimeout(r, 400));
      return dialog.open;
    });
    expect(stillOpen).toBe(true);
    await page.close();
  });
});
