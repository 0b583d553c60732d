import { beforeEach, describe, expect, it, vi } from "vitest";
import { defaultAccountTab, screens } from "./screens";

beforeEach(() => {
  screens.leaveGuard = null;
  screens.mainView = "record";
  screens.extra = null;
  screens.orgId = null;
  screens.picked = null;
  screens.publishing = null;
  screens.captionCheck = null;
  screens.captionCheckWanted = null;
  screens.liveWanted = false;
});

describe("leaving a screen", () => {
  it.each([
    ["no guard", null, true],
    ["a guard that agrees", async () => true, true],
    ["a guard that refuses", async () => false, false],
    ["a guard that fails", async () => Promise.reject(new Error("dialog gone")), false],
  ])("with %s", async (_case, guard, leaves) => {
    screens.leaveGuard = guard;
    const go = vi.fn();
    expect(await screens.leave(go)).toBe(leaves);
    expect(go).toHaveBeenCalledTimes(leaves ? 1 : 0);
  });
});

describe("open and closeExtra", () => {
  it("opens another screen only through the guard, and a refusal changes nothing", async () => {
    const guard = vi.fn(async () => false);
    screens.leaveGuard = guard;
    await screens.open("org", "o1");
    expect([screens.mainView, screens.extra, screens.orgId]).toEqual(["record", null, null]);
    guard.mockResolvedValue(true);
    await screens.open("org", "o1");
    expect([screens.mainView, screens.extra, screens.orgId]).toEqual(["org", "org", "o1"]);
  });

  it("opens the screen already shown without asking the guard", async () => {
    screens.mainView = "account";
    screens.extra = "account";
    const guard = vi.fn(async () => false);
    screens.leaveGuard = guard;
    await screens.open("account", "orgs");
    expect(guard).not.toHaveBeenCalled();
    expect(screens.accountTab).toBe("orgs");
    await screens.open("account");
    expect(screens.accountTab).toBe(defaultAccountTab);
  });

  it("closing the extra screen returns to Create only when it is shown", () => {
    screens.extra = "admin";
    screens.mainView = "publish";
    screens.closeExtra();
    expect([screens.mainView, screens.extra]).toEqual(["publish", null]);
    screens.extra = "admin";
    screens.mainView = "admin";
    screens.closeExtra();
    expect([screens.mainView, screens.extra]).toEqual(["record", null]);
  });
});

describe("hand-overs", () => {
  it("publishes the newly picked file when the pick changes while the guard asks", async () => {
    screens.picked = { kind: "media", path: "library/Takes/a.mp4" };
    screens.leaveGuard = async () => {
      screens.picked = { kind: "media", path: "library/Takes/b.mp4" };
      return true;
    };
    await screens.publish("library/Takes/a.mp4");
    expect(screens.mainView).toBe("publish");
    expect(screens.publishing).toEqual({ kind: "media", path: "library/Takes/b.mp4" });
  });

  it("publishes the given file when it was not the pick", async () => {
    screens.picked = { kind: "media", path: "library/Takes/a.mp4" };
    screens.leaveGuard = async () => {
      screens.picked = { kind: "media", path: "library/Takes/b.mp4" };
      return true;
    };
    await screens.publish("library/Takes/c.mp4");
    expect(screens.publishing).toEqual({ kind: "media", path: "library/Takes/c.mp4" });
  });

  it("runs the caption check of the item shown, or shows the item so it runs there", () => {
    const run = vi.fn(() => "checked");
    screens.captionCheck = { path: "library/a.mp4", run };
    expect(screens.checkCaptions("library/a.mp4")).toBe("checked");
    screens.mainView = "publish";
    screens.leaveGuard = async () => false;
    screens.checkCaptions("library/b.mp4");
    expect([screens.captionCheckWanted, screens.picked, screens.mainView]).toEqual([
      "library/b.mp4",
      { kind: "media", path: "library/b.mp4" },
      "record",
    ]);
  });
});
