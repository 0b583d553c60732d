// The Settings dialog in a real Chromium: the labelled select keeps option values as they are and
// shows what is stored; the dialog remembers its tab and follows the stored settings; in the
// desktop app (a stand-in IPC answering the window calls) the prompter tab offers displays only
// when there are two; with a browser's own camera and microphone, the devices are numbered until
// their names are asked for.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { deepFindScript } from "../e2e/driver";
import { launch } from "./browser";

let browser: Browser;
beforeAll(async () => {
  browser = await launch();
});
afterAll(async () => browser?.close());


async function mainPage(settings: Record<string, unknown> = {}, inApp?: { monitors: unknown[] }, on: Browser = browser): Promise<Page> {
  const page = await on.newPage({ viewport: { width: 1280, height: 900 } });
  await page.addInitScript(deepFindScript);
  await page.addInitScript((stored) => localStorage.setItem("app.settings", stored), JSON.stringify(settings));
  if (inApp)
    await page.addInitScript((monitors) => {
      // The desktop app's IPC, answering the calls of the window framework this test needs.
      const answers: Record<string, unknown> = {
        "plugin:window|available_monitors": monitors,
        "plugin:window|current_monitor": monitors[0],
        can_keep_windows_above: true,
        "plugin:speech|input_devices": [],
        "plugin:speech|engines": [],
      };
      (window as any).__VELMORA_TARGET__ = "linux";
      (window as any).__VELMORA_IPC__ = {
        label: "main",
        invoke: (cmd: string) => (cmd in answers ? Promise.resolve(answers[cmd]) : Promise.reject(`${cmd} isn't here`)),
        transformCallback: () => 1,
        unregisterCallback: () => {},
        deliver: () => {},
        addListener: () => 1,
        removeListener: () => {},
      };
    }, inApp.monitors);
  await page.goto(`${inject("built")}/`);
  // The dialog's code arrives after the page's first view: wait until the element has taken shape.
  await page.waitForFunction(() => !!customElements.get("velmora-settings-dialog") && !!(window as any).deepFind("velmora-settings-dialog"));
  return page;
}

async function openSettings(page: Page, tab?: string) {
  await page.evaluate(async (tab) => {
    const dialog = (window as any).deepFind("velmora-settings-dialog");
    await dialog.show(tab);
  }, tab);
  await page.waitForFunction(() => (window as any).deepFind("velmora-settings-dialog").shadowRoot.querySelector("sl-dialog").open);
}

/** The option labels of a labelled select, and which one shows. */
function selectState(page: Page, cls: string) {
  return page.evaluate(async (cls) => {
    const host = (window as any).deepFind(`velmora-option-select.${cls}`);
    await host.updateComplete;
    const select = host.shadowRoot.querySelector("sl-select");
    await select.updateComplete;
    const options = Array.from(select.querySelectorAll("sl-option"), (o: any) => o.textContent.trim());
    return { options, shown: select.value === "" ? null : options[Number(select.value)], disabled: select.disabled };
  }, cls);
}

function choose(page: Page, cls: string, label: string) {
  return page.evaluate(
    async ([cls, label]) => {
      const host = (window as any).deepFind(`velmora-option-select.${cls}`);
      const select = host.shadowRoot.querySelector("sl-select");
      const index = Array.from(select.querySelectorAll("sl-option"), (o: any) => o.textContent.trim()).indexOf(label);
      select.value = String(index);
      select.dispatchEvent(new CustomEvent("sl-change", { bubbles: true, composed: true }));
      await new Promise((r) => setTimeout(r, 50));
    },
    [cls, label],
  );
}

const stored = (page: Page) => page.evaluate(() => JSON.parse(localStorage.getItem("app.settings") ?? "{}"));

describe("the labelled select", () => {
  it("gives the handler the option's own value, and shows the current value again when the handler stores nothing", async () => {
    const page = await browser.newPage();
    const module = "/@fs" + new URL("../../web/base/settings/option-select.ts", import.meta.url).pathname;
    await page.goto(`${inject("sources")}/index.html`);
    const result = await page.evaluate(`(async () => {
      await import(${JSON.stringify(module)});
      const select = document.createElement("velmora-option-select");
      const calls = [];
      select.label = "Pick";
      select.options = [{ value: 1, label: "one (number)" }, { value: "1", label: "one (text)" }, { value: null, label: "none" }];
      select.value = "1";
      select.onChange = (value) => calls.push(value);
      document.body.append(select);
      await select.updateComplete;
      const inner = select.shadowRoot.querySelector("sl-select");
      await inner.updateComplete;
      const first = inner.value;
      const pick = async (index) => {
        inner.value = String(index);
        inner.dispatchEvent(new CustomEvent("sl-change"));
        await select.updateComplete;
        await new Promise((r) => setTimeout(r, 20));
      };
      await pick(0);
      await pick(1);
      await pick(2);
      return { first, calls, after: inner.value };
    })()`);
    expect(result).toEqual({ first: "1", calls: [1, null], after: "1" });
    await page.close();
  });
});

describe("the dialog in a browser", () => {
  it("opens on the tab it showed last, and follows the stored voice-follow timings", async () => {
    const page = await mainPage({ followLead: 0, language: "tlh" });
    await openSettings(page);
    expect(await selectState(page, "language")).toMatchObject({ shown: null });
    await openSettings(page, "speech");
    await page.evaluate(() => (window as any).deepFind("velmora-settings-dialog").shadowRoot.querySelector("sl-dialog").hide());
    await openSettings(page);
    expect(await page.evaluate(() => (window as any).deepFind("velmora-settings-dialog").currentTab)).toBe("speech");
    expect((await selectState(page, "follow-head-start")).disabled).toBe(true);
    expect((await selectState(page, "follow-next-line")).disabled).toBe(false);
    expect((await selectState(page, "follow-head-start")).shown).toBe("0.7 s");
    await page.evaluate(() => (window as any).deepFind(".follow-reset").click());
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("app.settings")!).followLead === 1);
    expect((await selectState(page, "follow-head-start")).disabled).toBe(false);
    await page.close();
  });

  it("says on the speech tab how big whisper's download is", async () => {
    const page = await mainPage();
    await openSettings(page, "speech");
    const shown = await page.evaluate(() => {
      // The help sits under the engine choice (which a browser with its own recogniser offers),
      // a few shadow roots down.
      const roots = (root: Document | ShadowRoot): (Document | ShadowRoot)[] => [
        root,
        ...[...root.querySelectorAll("*")].flatMap((element) => (element.shadowRoot ? roots(element.shadowRoot) : [])),
      ];
      for (const root of roots(document)) {
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (!node.textContent?.includes("speech model the first time")) continue;
          const range = document.createRange();
          range.selectNodeContents(node);
          const box = range.getBoundingClientRect();
          return { text: node.textContent.trim(), width: box.width, height: box.height };
        }
      }
      return null;
    });
    expect(shown?.text).toContain("It downloads a 139 MB speech model the first time.");
    expect(shown!.width).toBeGreaterThan(100);
    expect(shown!.height).toBeGreaterThan(10);
    await page.close();
  });

  it("stores what is picked, and an unmatched stored value shows no option until one is picked", async () => {
    const page = await mainPage({ cameraFps: 50 });
    await openSettings(page, "recording");
    expect(await selectState(page, "camera-fps")).toMatchObject({ shown: null, options: ["24 fps", "25 fps", "30 fps", "60 fps"] });
    expect((await stored(page)).cameraFps).toBe(50);
    await choose(page, "camera-fps", "60 fps");
    expect((await stored(page)).cameraFps).toBe(60);
    await openSettings(page, "general");
    expect((await selectState(page, "text-size")).options).toEqual(["Standard (100%)", "115%", "130%", "150%", "175%", "200%"]);
    await page.close();
  });
});

describe("the prompter tab in the desktop app", () => {
  const monitor = (name: string, x: number) => ({ name, size: { width: 1920, height: 1080 }, position: { x, y: 0 }, scaleFactor: 1 });

  it("offers a display only when two are connected, and marks the one the window is on", async () => {
    const two = await mainPage({ prompterWindow: true }, { monitors: [monitor("HDMI-1", 0), monitor("DP-2", 1920)] });
    await openSettings(two, "prompter");
    await two.waitForFunction(() => !!(window as any).deepFind("velmora-option-select.prompter-display"));
    expect((await selectState(two, "prompter-display")).options).toEqual([
      "As a window on this display",
      "Full screen on HDMI-1 (1920×1080, this display)",
      "Full screen on DP-2 (1920×1080)",
    ]);
    const hide = await two.evaluate(() => {
      const hidden = (window as any).deepFind("sl-switch.prompter-hidden");
      const note = hidden.querySelector("velmora-not-here");
      return { disabled: hidden.disabled, checked: hidden.checked, help: (note?.shadowRoot?.textContent ?? "").replace(/\s+/g, " ") };
    });
    expect(hide).toMatchObject({ disabled: true, checked: false });
    expect(hide.help).toContain("Linux has no way to hide a window from screen sharing");
    await two.close();

    const one = await mainPage({ prompterWindow: true, prompterDisplay: "DP-9" }, { monitors: [monitor("HDMI-1", 0)] });
    await openSettings(one, "prompter");
    await one.waitForTimeout(300);
    expect(await one.evaluate(() => !!(window as any).deepFind("velmora-option-select.prompter-display"))).toBe(false);
    expect((await stored(one)).prompterDisplay).toBe("DP-9");
    await one.close();
  });
});

describe("the devices in a browser", () => {
  let withDevices: Browser;
  beforeAll(async () => {
    // The browser's stand-in camera and microphone; each page asks for access to them itself.
    withDevices = await launch(["--use-fake-device-for-media-stream"]);
  });
  afterAll(async () => withDevices?.close());

  it("numbers the devices until their names are asked for; a refusal leaves them numbered, access names them", async () => {
    const page = await mainPage({}, undefined, withDevices);
    await openSettings(page, "recording");
    await page.waitForFunction(() => (window as any).deepFind("velmora-option-select.camera").shadowRoot.querySelectorAll("sl-option").length > 1);
    const numbered = await selectState(page, "camera");
    expect(numbered.options).toEqual(["Default camera", ...numbered.options.slice(1).map((_, i) => `Camera ${i + 1}`)]);
    const microphones = (await selectState(page, "microphone")).options;
    expect(microphones.length).toBeGreaterThan(1);
    expect(microphones).toEqual(["Default microphone", ...microphones.slice(1).map((_, i) => `Microphone ${i + 1}`)]);

    const showNames = () => page.evaluate(() => (window as any).deepFind("sl-button.show-names").click());
    // Refused: nothing changes and the button stays.
    await showNames();
    await page.waitForTimeout(500);
    expect((await selectState(page, "camera")).options).toEqual(numbered.options);
    expect(await page.evaluate(() => !!(window as any).deepFind("sl-button.show-names"))).toBe(true);

    await page.context().grantPermissions(["camera", "microphone"]);
    await showNames();
    await page.waitForFunction(() => !(window as any).deepFind("sl-button.show-names"));
    const named = (await selectState(page, "camera")).options;
    expect(named).toHaveLength(numbered.options.length);
    expect(named.slice(1).some((label) => /^Camera \d+$/.test(label) || label === "")).toBe(false);
    expect((await selectState(page, "microphone")).options.slice(1).some((label) => /^Microphone \d+$/.test(label))).toBe(false);
    await page.close();
  });
});
