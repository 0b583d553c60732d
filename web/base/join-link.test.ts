import { describe, expect, it } from "vitest";
import { appJoinLink, parseJoinLink, sameCloud, webJoinLink } from "./join-link";

const room = "AbCdEfGh_-123456";

describe("parseJoinLink", () => {
  it.each([
    ["an app link", `velmora://j/${room}`, { room, cloud: null }],
    ["an app link with a trailing slash", `velmora://j/${room}/`, { room, cloud: null }],
    ["an app link with its path alone", `velmora:/j/${room}`, { room, cloud: null }],
    ["an app link naming its cloud", `velmora://j/${room}?cloud=https%3A%2F%2Fcloud.example%3A8443%2Fx`, { room, cloud: "https://cloud.example:8443" }],
    ["an app link naming a cloud that is no web address", `velmora://j/${room}?cloud=ftp%3A%2F%2Fx`, { room, cloud: null }],
    ["a web link", `https://velmora.example/j/${room}`, { room, cloud: "https://velmora.example" }],
    ["a code of 64 characters", `velmora://j/${"a".repeat(64)}`, { room: "a".repeat(64), cloud: null }],
    ["a code too short", `velmora://j/${"a".repeat(15)}`, null],
    ["a code too long", `velmora://j/${"a".repeat(65)}`, null],
    ["a code with other characters", `velmora://j/${room.slice(0, 15)}!`, null],
    ["another host", `velmora://shared`, null],
    ["another path", `https://velmora.example/s/${room}`, null],
    ["another scheme", `ftp://velmora.example/j/${room}`, null],
    ["text that is no address", "join me", null],
  ])("%s", (_case, text, expected) => {
    expect(parseJoinLink(text)).toEqual(expected);
  });
});

describe("join links made here", () => {
  it("round-trips the app link with a cloud address", () => {
    const link = appJoinLink(room, "https://cloud.example:8443");
    expect(link).toBe(`velmora://j/${room}?cloud=https%3A%2F%2Fcloud.example%3A8443`);
    expect(parseJoinLink(link)).toEqual({ room, cloud: "https://cloud.example:8443" });
  });

  it.each([
    ["no cloud named", { room, cloud: null }, "https://own.example", true, `https://own.example/j/${room}`],
    ["the own cloud", { room, cloud: "https://own.example" }, "https://own.example/", true, `https://own.example/j/${room}`],
    ["another cloud", { room, cloud: "https://other.example" }, "https://own.example", false, `https://other.example/j/${room}`],
  ])("%s", (_case, link, own, same, web) => {
    expect(sameCloud(link, own)).toBe(same);
    expect(webJoinLink(link, own.replace(/\/$/, ""))).toBe(web);
  });
});
