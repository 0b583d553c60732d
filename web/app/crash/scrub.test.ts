import { describe, expect, it } from "vitest";
import { scrubAddress, scrubMessage, scrubWholeMessage } from "./scrub";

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

  // Long messages are cleaned only as far as the kept characters need; whatever straddles the
  // place where cleaning stops must come out as if the whole message had been cleaned.
  const words = (count: number) => "word ".repeat(count);
  it.each([
    ["a quote opened early and closed far away", `"${words(2000)}" after`, "word"],
    ["a quote never closed", `"${words(2000)}`, ""],
    ["curly quotes closed far away", `x \u201c${words(2000)}\u201d tail ana`, "word"],
    ["a curly quote whose only close sits inside an e-mail", `\u201c ${words(1000)}a\u201db@example.org ${words(1000)}`, "example"],
    ["a curly quote closed after one inside an e-mail", `\u201c ${words(600)}a\u201db@example.org ${words(600)} \u201d kept`, "example"],
    ["a single curly close hidden between straight quotes", `\u2018 ${words(600)}" ${words(600)}\u2019 "x" z`, "\u2019"],
    ["an apostrophe closed far away on the same line", `'${"x".repeat(3000)}' after`, "xxx"],
    ["an apostrophe whose line break is hidden in quotes", `a 'b ${words(600)}"\n" c' d`, "word"],
    ["an e-mail address across the first stop", `${"w ".repeat(1022)}ana.silva@example.org ${words(200)}`, "ana.silva"],
    ["an e-mail address with a long local part", `${"a".repeat(5000)}@example.org ${words(200)}`, "aaaa"],
    ["an e-mail address far inside one long word", `${"x".repeat(5000)}@${"y".repeat(3000)}.org`, "yyyy"],
    ["an e-mail address whose domain crosses the stop", `a@${"b".repeat(3000)}.com more`, "bbbb"],
    ["a path across the stop", `${"w ".repeat(1020)}/home/ana/${"d/".repeat(100)}x tail`, "/home"],
    ["a path whose second part lies past the stop", `/${"a".repeat(3000)}/b`, "aaa"],
    ["one long path", "/a".repeat(50_000), "/a/a"],
    ["a drive across the stop", `${"a".repeat(2047)}C:\\Users\\ana\\x`, "Users"],
    ["a home path after slashes", `${"/".repeat(2047)}~/ana/secret`, "secret"],
    ["an address with a long scheme", `${"a".repeat(5000)}://host/${"k".repeat(100)}`, "kkkk"],
    ["an address across the stop", `${"w ".repeat(1020)}https://example.org/${"p".repeat(200)}?token=secret`, "secret"],
    ["a stream address after a long word", `${"a".repeat(5000)} rtmp://live.example.com/app/sk-live-1`, "sk-live"],
    ["at signs without domains", "a@".repeat(20_000), ""],
    ["apostrophes after spaces", " 'x".repeat(20_000), ""],
  ])("%s", (_, message, hidden) => {
    const kept = scrubMessage(message);
    expect(kept).toBe(scrubWholeMessage(message));
    if (hidden) expect(kept).not.toContain(hidden);
  });

  it("agrees with cleaning the whole message on random long messages", () => {
    // Runs of one piece with a few marks dropped in, near where cleaning stops first and anywhere.
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const pick = <T>(items: T[]) => items[Math.floor(random() * items.length)]!;
    const pieces = ["/", "/a", "a@", "a", "a://", " 'x", "\"\u201c\u2018'", "x ", "ab.cd", "\u201c", "~/", "C:", "\\a", "a\u201db"];
    const marks = ["\"", "'", "\u201c", "\u201d", "\u2018", "\u2019", "@", "@ex.org", "ana@example.org", "://", "https://h.example/p?q", "/home/ana/x", " ", "\n", "/", "~", "C:", ":"];
    for (let round = 0; round < 300; round++) {
      const size = 1000 + Math.floor(random() * 12_000);
      let message = pick(pieces).repeat(size).slice(0, size);
      for (let k = Math.floor(random() * 6); k > 0; k--) {
        const at = random() < 0.5 ? Math.floor(random() * message.length) : pick([2047, 2048, 2049, 4096, 8192]) + Math.floor(random() * 20) - 10;
        message = message.slice(0, at) + pick(marks) + message.slice(at);
      }
      expect(scrubMessage(message), JSON.stringify(message.slice(0, 80))).toBe(scrubWholeMessage(message));
    }
  });
});
