// @vitest-environment happy-dom
import { beforeAll, expect, it, vi } from "vitest";
import { loadBootstrap, settle, stubIpc } from "../../framework/page/testing";
import { applyTextSize, narrowerThan, updateSettings } from "./settings";

beforeAll(() => {
  loadBootstrap("main");
});

it("in the desktop app zooms the webview and leaves the breakpoints alone", async () => {
  const sent = stubIpc();
  updateSettings({ textSize: 1.5 });
  const stop = applyTextSize();
  await settle();
  expect(sent.map((r) => [r.cmd, r.args])).toEqual([["plugin:webview|set_webview_zoom", { label: "main", value: 1.5 }]]);
  expect(document.documentElement.style.fontSize).toBe("");
  expect(narrowerThan(1000, 768)).toBe(false);
  stop();
  vi.unstubAllGlobals();
});

it("writes a refused zoom to the console and goes on", async () => {
  const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  stubIpc(() => new Response("Command plugin:webview|set_webview_zoom not allowed by ACL", { status: 403 }));
  const stop = applyTextSize();
  await settle();
  expect(warn).toHaveBeenCalledWith("Text size: no zoom", expect.stringContaining("not allowed"));
  stop();
  vi.unstubAllGlobals();
});
