// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { VelmoraIpc } from "../../framework/page/core";
import { loadBootstrap, settle, stubIpc, type SentRequest } from "../../framework/page/testing";
import { projectEditor } from "../editing/project-editor";
import { keepProjectOnLeave } from "./keep-project";
import { screens } from "./screens";

let ipc: VelmoraIpc;
let sent: SentRequest[];

beforeAll(async () => {
  ipc = loadBootstrap("main");
  vi.stubGlobal("__VELMORA_TARGET__", "linux");
  sent = stubIpc();
  keepProjectOnLeave();
  await settle();
});

beforeEach(() => {
  sent.length = 0;
  screens.leaveGuard = null;
  vi.spyOn(projectEditor, "dirty", "get").mockReturnValue(false);
});
afterEach(() => vi.restoreAllMocks());

const askToClose = () => ipc.deliver([{ t: "e", event: "window-close-requested", payload: null }]);
const destroyed = () => sent.filter((r) => r.cmd === "plugin:window|destroy").length;

describe("closing the main window", () => {
  it("stays open when the leave guard refuses, and closes when it agrees", async () => {
    screens.leaveGuard = async () => false;
    askToClose();
    await settle();
    expect(destroyed()).toBe(0);
    screens.leaveGuard = async () => true;
    askToClose();
    await settle();
    expect(destroyed()).toBe(1);
  });

  it("saves an unsaved project first", async () => {
    vi.spyOn(projectEditor, "dirty", "get").mockReturnValue(true);
    let finish!: () => void;
    const save = vi.spyOn(projectEditor, "save").mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
    askToClose();
    await settle();
    expect(save).toHaveBeenCalledTimes(1);
    expect(destroyed()).toBe(0);
    finish();
    await settle();
    expect(destroyed()).toBe(1);
  });

  it("closes after five seconds when the save hangs", async () => {
    vi.useFakeTimers();
    vi.spyOn(projectEditor, "dirty", "get").mockReturnValue(true);
    vi.spyOn(projectEditor, "save").mockReturnValue(new Promise(() => {}));
    askToClose();
    await vi.advanceTimersByTimeAsync(4999);
    expect(destroyed()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(10);
    expect(destroyed()).toBe(1);
    vi.useRealTimers();
  });

  it("saves an unsaved project when the page is hidden, without waiting", () => {
    vi.spyOn(projectEditor, "dirty", "get").mockReturnValue(true);
    const save = vi.spyOn(projectEditor, "save").mockResolvedValue();
    window.dispatchEvent(new Event("pagehide"));
    expect(save).toHaveBeenCalledTimes(1);
  });
});
