import { describe, expect, it } from "vitest";
import { relayedDestination } from "./relayed-broadcast";

describe("a destination as the service lists it", () => {
  it.each([
    ["an unnamed destination takes its service's name", { name: "", preset: "custom" }, "Another service"],
    ["a name of blanks counts as none", { name: "  ", preset: "youtube" }, "YouTube"],
    ["a given name is kept, trimmed", { name: " Sunday service ", preset: "youtube" }, "Sunday service"],
  ])("%s", (_what, d, name) => {
    expect(relayedDestination({ ...d, server: " rtmp://a.example/live ", key: " k1 " })).toEqual({ name, url: "rtmp://a.example/live", key: "k1" });
  });
});
