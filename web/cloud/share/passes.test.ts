// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { keepViewerPass, passQuery, passValid, viewerPass } from "./passes";

const now = 1_700_000_000_000;

afterEach(() => localStorage.clear());

describe("viewer passes", () => {
  it.each([
    [`${now + 60_000}.sig`, true],
    [`${now + 1}.a.b`, true],
    [`${now}.sig`, false],
    [`${now - 1}.sig`, false],
    ["sig", false],
    [".sig", false],
    ["abc.sig", false],
    [`-${now + 1}.sig`, false],
    [`${now + 1}e3.sig`, false],
  ])("%s is good: %s", (pass, good) => expect(passValid(pass, now)).toBe(good));

  it("are kept per link, and an expired one is dropped so a new one is asked for", () => {
    keepViewerPass("tok/1", `${now + 1000}.x`);
    keepViewerPass("other", `${now - 1000}.y`);
    expect(viewerPass("tok/1", now)).toBe(`${now + 1000}.x`);
    expect(localStorage.getItem("viewer.pass.tok/1")).toBe(`${now + 1000}.x`);
    expect(passQuery("tok/1", now)).toBe(`?p=${now + 1000}.x`);
    expect(viewerPass("other", now)).toBeNull();
    expect(localStorage.getItem("viewer.pass.other")).toBeNull();
    expect(passQuery("other", now)).toBe("");
    expect(viewerPass("tok/1", now + 1000)).toBeNull();
  });
});
