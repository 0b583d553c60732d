import { describe, expect, it } from "vitest";
import { returnedResult } from "./sign-in-return-page";
import { parseSignInLink, signInLink } from "./sign-in-link";

describe("the sign-in deep link", () => {
  it.each([
    ["velmora://signed-in?code=abc", { code: "abc" }],
    ["velmora://signed-in?error=access_denied", { error: "access_denied", description: null }],
    ["velmora://signed-in?error=x&error_description=It+broke.", { error: "x", description: "It broke." }],
    ["velmora://signed-in?code=&error=y", { error: "y", description: null }],
    ["velmora://signed-in", null],
    ["velmora://shared?code=abc", null],
    ["https://signed-in/?code=abc", null],
    ["not a link", null],
  ])("%s gives %j", (url, result) => {
    expect(parseSignInLink(url)).toEqual(result);
  });

  it.each([
    ["?code=a%2Bb", "velmora://signed-in?code=a%2Bb"],
    ["?error=access_denied&error_description=No+thanks", "velmora://signed-in?error=access_denied&error_description=No+thanks"],
    ["?error=server_error", "velmora://signed-in?error=server_error"],
    ["", "velmora://signed-in?error=no_code"],
  ])("the landing page turns %j into %s, which reads back the same", (search, link) => {
    const result = returnedResult(search);
    expect(signInLink(result)).toBe(link);
    expect(parseSignInLink(link)).toEqual(result);
  });
});
