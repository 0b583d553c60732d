import { afterEach, describe, expect, it } from "vitest";
import { keychainState } from "../cloud/keychain-state";
import type { StreamDestination } from "./destinations";
import { parseStreamSettings, StreamKeyStore } from "./stream-settings";

const dest = (id: string, preset: string, key = ""): StreamDestination => ({ id, preset: preset as StreamDestination["preset"], name: id, server: "rtmp://h/app", key, checked: [] });

describe("stored streaming settings", () => {
  it("drop destinations of unknown presets and their ids from the chosen list", () => {
    const s = parseStreamSettings(
      JSON.stringify({ destinations: [dest("a", "youtube"), dest("b", "myspace"), { preset: "twitch" }], chosen: ["b", "a", "zz", 4], quality: "720p" }),
    );
    expect(s.destinations.map((d) => d.id)).toEqual(["a"]);
    expect(s.chosen).toEqual(["a"]);
    expect(s.quality).toBe("720p");
  });

  it.each([
    ["unreadable JSON", "{nope"],
    ["a list", "[1,2]"],
    ["odd values", JSON.stringify({ quality: "4k", route: "moon", delayMinutes: 7, chatMode: "loud", watchAccess: "all" })],
  ])("read %s as the defaults", (_, json) => {
    const s = parseStreamSettings(json);
    expect([s.quality, s.route, s.delayMinutes, s.chatMode, s.watchAccess, s.watchPage]).toEqual(["1080p", "device", 0, "anyone", "anyone", false]);
  });

  it("keep a watch page outside the app whatever the route", () => {
    expect(parseStreamSettings(JSON.stringify({ watchPage: true, route: "device" })).watchPage).toBe(true);
  });
});

describe("the stream key store", () => {
  afterEach(() => keychainState.reset());

  function fakeKeychain(entries: Record<string, string>, fail = false) {
    const calls: string[] = [];
    return {
      calls,
      entries,
      keychain: {
        get: async (id: string) => {
          calls.push(`get ${id}`);
          if (fail) throw { kind: "locked", message: "locked" };
          return entries[id] ?? null;
        },
        set: async (id: string, key: string) => {
          calls.push(`set ${id}`);
          if (fail) throw { kind: "locked", message: "locked" };
          entries[id] = key;
        },
        remove: async (id: string) => {
          calls.push(`delete ${id}`);
          delete entries[id];
        },
      },
    };
  }

  it("moves keys out of web storage and fills the others from the keychain", async () => {
    const k = fakeKeychain({ b: "from-keychain" });
    const store = new StreamKeyStore(k.keychain);
    const result = await store.load([dest("a", "youtube", "typed"), dest("b", "twitch"), dest("c", "custom")]);
    expect(k.calls).toEqual(["set a", "get b", "get c"]);
    expect(result.moved).toBe(true);
    expect([...result.found]).toEqual([["b", "from-keychain"]]);
    expect(k.entries["a"]).toBe("typed");
    expect([store.hidden("a"), store.hidden("b"), store.hidden("c")]).toEqual([true, true, false]);
  });

  it("runs puts and removals in the order asked", async () => {
    const k = fakeKeychain({});
    const store = new StreamKeyStore(k.keychain);
    void store.put("a", "one");
    expect(store.hidden("a")).toBe(true);
    void store.put("a", "");
    await store.remove("a");
    expect(k.calls).toEqual(["set a", "delete a", "delete a"]);
    expect(store.hidden("a")).toBe(false);
  });

  it("keeps a key when the keychain fails, and stops asking it", async () => {
    const k = fakeKeychain({}, true);
    const store = new StreamKeyStore(k.keychain);
    await store.load([dest("a", "youtube", "typed"), dest("b", "youtube", "other")]);
    expect(k.calls).toEqual(["set a"]);
    expect(keychainState.unavailable).toBe(true);
    expect(keychainState.leftover).toContain("streamKeys");
    // Not held, so web storage keeps it unless the user refused that.
    expect(store.key("a")).toBeUndefined();
    keychainState.setKeepUnencrypted(true);
    expect(store.hidden("a")).toBe(false);
  });
});
