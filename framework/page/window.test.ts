// @vitest-environment happy-dom
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { VelmoraIpc } from "./core";
import { jsonAnswer, loadBootstrap, settle, stubIpc } from "./testing";
import { currentWindow, getWindow, type CloseRequestedEvent, type WindowHandle } from "./window";

let bridge: VelmoraIpc;

beforeAll(() => {
  bridge = loadBootstrap("prompter");
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("window handle", () => {
  it.each<[string, (w: WindowHandle) => Promise<unknown>, string, Record<string, unknown>]>([
    ["show", (w) => w.show(), "plugin:window|show", {}],
    ["hide", (w) => w.hide(), "plugin:window|hide", {}],
    ["close", (w) => w.close(), "plugin:window|close", {}],
    ["destroy", (w) => w.destroy(), "plugin:window|destroy", {}],
    ["setFocus", (w) => w.setFocus(), "plugin:window|set_focus", {}],
    ["unminimize", (w) => w.unminimize(), "plugin:window|unminimize", {}],
    ["isVisible", (w) => w.isVisible(), "plugin:window|is_visible", {}],
    ["title", (w) => w.title(), "plugin:window|title", {}],
    ["setTitle", (w) => w.setTitle("Take 2"), "plugin:window|set_title", { title: "Take 2" }],
  ])("%s calls its command for the window's label", async (_name, call, cmd, args) => {
    const sent = stubIpc();
    await call(currentWindow());
    await call(getWindow("main"));
    expect(sent.map((r) => [r.cmd, r.args])).toEqual([
      [cmd, { label: "prompter", ...args }],
      [cmd, { label: "main", ...args }],
    ]);
  });

  it("returns what the native side answers", async () => {
    stubIpc((r) => jsonAnswer(r.cmd === "plugin:window|is_visible" ? false : "Velmora"));
    await expect(currentWindow().isVisible()).resolves.toBe(false);
    await expect(currentWindow().title()).resolves.toBe("Velmora");
  });
});

describe("onCloseRequested", () => {
  type Handler = (e: CloseRequestedEvent) => void | Promise<void>;
  const cases: Array<[string, Handler, boolean]> = [
    ["a handler that lets it close", () => {}, true],
    ["a handler that prevents it", (e) => e.preventDefault(), false],
    [
      "an async handler that prevents it after waiting",
      async (e) => {
        await new Promise((r) => setTimeout(r, 5));
        e.preventDefault();
      },
      false,
    ],
    [
      "a handler that fails",
      () => {
        throw new Error("save failed");
      },
      true,
    ],
  ];

  it.each(cases)("with %s destroys the window: %s", async (_name, handler, destroyed) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const sent = stubIpc();
    const unlisten = await currentWindow().onCloseRequested(handler);
    bridge.deliver([{ t: "e", event: "window-close-requested", payload: null }]);
    await new Promise((r) => setTimeout(r, 10));
    await settle();
    unlisten();
    await settle();

    const destroys = sent.filter((r) => r.cmd === "plugin:window|destroy");
    expect(destroys.map((r) => r.args)).toEqual(destroyed ? [{ label: "prompter" }] : []);
  });

  it("destroys only after an async handler has finished", async () => {
    const sent = stubIpc();
    let finish!: () => void;
    const unlisten = await currentWindow().onCloseRequested(() => new Promise<void>((r) => (finish = r)));
    bridge.deliver([{ t: "e", event: "window-close-requested", payload: null }]);
    await settle();
    expect(sent.some((r) => r.cmd === "plugin:window|destroy")).toBe(false);
    finish();
    await settle();
    expect(sent.filter((r) => r.cmd === "plugin:window|destroy")).toHaveLength(1);
    unlisten();
  });

  it("stops reacting once unlistened", async () => {
    const sent = stubIpc();
    const unlisten = await currentWindow().onCloseRequested(() => {});
    unlisten();
    bridge.deliver([{ t: "e", event: "window-close-requested", payload: null }]);
    await settle();
    expect(sent.map((r) => r.cmd)).toEqual(["plugin:event|listen", "plugin:event|unlisten"]);
  });
});
