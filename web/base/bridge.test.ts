import { describe, expect, it } from "vitest";
import { settle } from "../../framework/page/testing";
import { PageBus } from "./testing/page-bus";

type Bridge = typeof import("./bridge");

async function twoPages() {
  const bus = new PageBus();
  const main = bus.page("main");
  const prompter = bus.page("prompter");
  const mainBridge = await main.load<Bridge>("../bridge");
  const prompterBridge = await prompter.load<Bridge>("../bridge");
  return { bus, mainBridge, prompterBridge };
}

describe("the bridge between two pages", () => {
  it("delivers a message to the other page and not back to its sender", async () => {
    const { mainBridge, prompterBridge } = await twoPages();
    const atMain: unknown[] = [];
    const atPrompter: unknown[] = [];
    mainBridge.bridgeListen("recording-status", (payload) => atMain.push(payload));
    prompterBridge.bridgeListen("recording-status", (payload) => atPrompter.push(payload));
    await settle();

    await mainBridge.bridgeEmit("recording-status", true);
    await prompterBridge.bridgeEmit("prompter-ready");
    await mainBridge.bridgeEmit("recording-status", false);
    await settle();

    expect(mainBridge.currentWindowLabel()).toBe("main");
    expect(prompterBridge.currentWindowLabel()).toBe("prompter");
    expect(atPrompter).toEqual([true, false]);
    expect(atMain).toEqual([]);
  });

  it("sends the sender's label with the payload on the bridge: event", async () => {
    const { bus, mainBridge } = await twoPages();
    const raw: unknown[] = [];
    const listener = bus.page("observer");
    listener.ipc.addListener("bridge:countdown", (event) => raw.push(event.payload));
    await listener.ipc.invoke("plugin:event|listen", { event: "bridge:countdown" });
    await mainBridge.bridgeEmit("countdown", 3);
    await settle();
    expect(raw).toEqual([{ from: "main", payload: 3 }]);
  });

  it("stops listening even when stopped before the listener is in place", async () => {
    const { mainBridge, prompterBridge } = await twoPages();
    const got: unknown[] = [];
    const stop = prompterBridge.bridgeListen("open-settings", (payload) => got.push(payload));
    stop();
    await settle();
    await mainBridge.bridgeEmit("open-settings", "prompter");
    await settle();
    expect(got).toEqual([]);
  });
});
