import { chromium, type Browser } from "playwright-core";

export const outFolder = new URL("../out/", import.meta.url).pathname;

export interface LaunchOptions {
  /** Chromium's own popup blocker, which Playwright turns off: a tab opens only close to a click. */
  popupBlocker?: boolean;
}

export function launch(extraArgs: string[] = [], options: LaunchOptions = {}): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--no-first-run", ...extraArgs],
    ...(options.popupBlocker ? { ignoreDefaultArgs: ["--disable-popup-blocking"] } : {}),
  });
}
