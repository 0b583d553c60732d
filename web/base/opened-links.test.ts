// @vitest-environment happy-dom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { VelmoraIpc } from "../../framework/page/core";
import { jsonAnswer, loadBootstrap, settle, stubIpc } from "../../framework/page/testing";
import { onJoinLink, openedUrlsEvent, openedWith } from "./opened-links";

const room = "AbCdEfGh_-123456";
let ipc: VelmoraIpc;

beforeAll(() => {
  ipc = loadBootstrap("main");
});
beforeEach(() => sessionStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe("openedWith", () => {
  it("gives the first join link once per page session", async () => {
    stubIpc(() => jsonAnswer(["velmora://shared", `velmora://j/${room}`, `velmora://j/${room}xyz`]));
    expect(await openedWith()).toEqual({ room, cloud: null });
    // A reload in the same run doesn't act on it again.
    expect(await openedWith()).toBeNull();
  });

  it.each([
    ["no URLs", () => jsonAnswer(null)],
    ["no join link", () => jsonAnswer(["velmora://shared"])],
    ["a refused query", () => jsonAnswer("Command plugin:deep-link|get_current not allowed by ACL", 403)],
  ])("gives null for %s", async (_case, answer) => {
    stubIpc(answer);
    expect(await openedWith()).toBeNull();
  });
});

describe("onJoinLink", () => {
  it("calls back with the first join link of each batch until stopped", async () => {
    stubIpc();
    const links: unknown[] = [];
    const stop = onJoinLink((link) => links.push(link));
    await settle();
    ipc.deliver([{ t: "e", event: openedUrlsEvent, payload: ["https://x.example/", `https://velmora.example/j/${room}`] }]);
    ipc.deliver([{ t: "e", event: openedUrlsEvent, payload: ["velmora://shared"] }]);
    stop();
    ipc.deliver([{ t: "e", event: openedUrlsEvent, payload: [`velmora://j/${room}`] }]);
    expect(links).toEqual([{ room, cloud: "https://velmora.example" }]);
    expect(sessionStorage.getItem("velmora.joinLinkTaken")).toBe(`https://velmora.example/j/${room}`);
  });
});
