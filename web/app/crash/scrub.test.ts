import { describe, expect, it } from "vitest";
import { scrubAddress, scrubMessage } from "./scrub";

describe("scrubbing a message", () => {
  it.each([
    ["keeps plain words", "Cannot read properties of undefined", "Cannot read properties of undefined"],
    [
      "a home path, an e-mail and a query",
      "Couldn't open /home/ana/Videos/take 1.mp4 for ana.silva@example.org at https://api.example.com/v1/items?token=abc#x now",
      "Couldn't open <path> 1.mp4 for <email> at https://api.example.com/v1/items now",
    ],
    ["a Windows path with its drive", "Missing C:\\Users\\ana\\script.txt here", "Missing <path> here"],
    ["a path from the home folder, with its trailing slash", "in ~/Movies/Velmora/ today", "in <path> today"],
    ["one slash is no path", "either/or and 3/4", "either/or and 3/4"],
    ["file and asset addresses", "at file:///home/ana/a.mp4 and asset://localhost/%2Fhome%2Fana", "at <path> and <path>"],
    ["the program's own pages on this computer", "from http://127.0.0.1:4321/library/a.webm and http://localhost/x", "from <path> and <path>"],
    ["a page address keeps its path but not its query", "GET https://velmora.example/s/abc?key=1 failed", "GET https://velmora.example/s/abc failed"],
    ["straight double quotes", 'Unknown name "Ana\'s secret take"', 'Unknown name "…"'],
    ["curly quotes", "Saw \u201cmy script\u201d and \u2018draft\u2019", "Saw \u201c…\u201d and \u2018…\u2019"],
    ["a short identifier in apostrophes stays", "Cannot read property 'play' of null", "Cannot read property 'play' of null"],
    ["a long or spaced text in apostrophes goes", "Failed to set 'a name with spaces' and '" + "x".repeat(41) + "'", "Failed to set '…' and '…'"],
    ["apostrophes inside words are no quotes", "it's Ana's 'take'", "it's Ana's 'take'"],
    ["apostrophes on two lines are no pair", "a 'b\nc' d", "a 'b\nc' d"],
  ])("%s", (_, message, expected) => {
    expect(scrubMessage(message)).toBe(expected);
  });

  it("keeps the first 500 characters", () => {
    expect(scrubMessage("word ".repeat(200))).toHaveLength(500);
  });

  it.each([
    ["drops a password", "https://ana:hunter2@velmora.example/a?b", "https://velmora.example/a"],
    ["drops a user on another scheme", "ftp://ana@files.example/private/x", "ftp://files.example"],
    ["keeps only the host of a stream address", "rtmp://live.example.com/app/sk-live-1234", "rtmp://live.example.com"],
    ["drops user, password and port of a secure stream", "rtmps://u:p@live.example.com:443/app/key", "rtmps://live.example.com"],
    ["a password on the program's own host", "http://u:p@127.0.0.1:9/x", "<path>"],
  ])("an address: %s", (_, address, expected) => {
    expect(scrubAddress(address)).toBe(expected);
    expect(scrubMessage(`at ${address} now`)).toBe(`at ${expected} now`);
  });

  it.each([
    ["slashes", "/".repeat(200_000)],
    ["quotes", '"\u201c\u2018\''.repeat(50_000)],
    ["at signs", "a@".repeat(100_000)],
    ["scheme marks", "a://".repeat(50_000)],
    ["letters without an address", "a".repeat(200_000) + ":/"],
  ])("cuts a long run of %s to 500 characters", (_, message) => {
    expect(scrubMessage(message).length).toBeLessThanOrEqual(500);
  });
});
