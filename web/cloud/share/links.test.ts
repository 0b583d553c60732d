// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { linkCalls } from "./links";
import { viewerPass } from "./passes";

// The link calls as the service sees them: methods, encoded paths, bodies, and
// a viewer pass sent only while it is good.

let sent: { method: string; url: string; body: unknown }[];
let answer: unknown;

beforeEach(() => {
  sent = [];
  answer = null;
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      sent.push({ method: init.method ?? "GET", url: String(url), body: init.body === undefined ? undefined : JSON.parse(String(init.body)) });
      return answer === null ? new Response(null, { status: 204 }) : Response.json(answer);
    }),
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe("link calls", () => {
  it.each([
    ["create", () => linkCalls.create("obj 1", "Talk"), "POST", "/v1/links", { manifestObjectId: "obj 1", title: "Talk" }],
    ["comment settings", () => linkCalls.commentSettings("a/b", { commentsOn: false }), "PUT", "/v1/links/a%2Fb/comments", { commentsOn: false }],
    ["resolve", () => linkCalls.resolve("t", "c/1", true), "POST", "/v1/links/t/comments/c%2F1", { resolved: true }],
    ["delete comment", () => linkCalls.deleteComment("t", "c1"), "DELETE", "/v1/links/t/comments/c1", undefined],
    ["access", () => linkCalls.access("t?x"), "GET", "/v1/links/t%3Fx/access", undefined],
    ["set access", () => linkCalls.setAccess("t", "invited"), "PUT", "/v1/links/t/access", { access: "invited" }],
    ["invite", () => linkCalls.invite("t", "a@x.test, b@x.test"), "POST", "/v1/links/t/invites", { emails: "a@x.test, b@x.test" }],
    ["remove invite", () => linkCalls.removeInvite("t", "a+b@x.test"), "DELETE", "/v1/links/t/invites/a%2Bb%40x.test", undefined],
    ["add a random code", () => linkCalls.addCode("t", 0, ""), "POST", "/v1/links/t/codes", { maxUses: 0 }],
    ["add a named code", () => linkCalls.addCode("t", 30, "class-7"), "POST", "/v1/links/t/codes", { code: "class-7", maxUses: 30 }],
    ["remove code", () => linkCalls.removeCode("t", "k1"), "DELETE", "/v1/links/t/codes/k1", undefined],
  ])("%s", async (_name, call, method, url, body) => {
    await call();
    expect(sent).toEqual([{ method, url, body }]);
  });

  it("send a good pass with comments, never an expired one, and keep a granted pass", async () => {
    await linkCalls.comments("t1");
    localStorage.setItem("viewer.pass.t1", `${Date.now() + 60_000}.sig+/`);
    localStorage.setItem("viewer.pass.t2", `${Date.now() - 1}.old`);
    await linkCalls.comments("t1");
    await linkCalls.postComment("t2", { text: "Nice", at: 1500 });
    expect(sent.map((s) => s.url)).toEqual(["/v1/links/t1/comments", expect.stringMatching(/^\/v1\/links\/t1\/comments\?p=\d+\.sig%2B%2F$/), "/v1/links/t2/comments"]);
    expect(sent[2]!.body).toEqual({ text: "Nice", at: 1500 });

    const granted = `${Date.now() + 60_000}.new`;
    answer = { pass: granted };
    await linkCalls.pass("t2", { email: "a@x.test", code: "123456" });
    expect(sent.at(-1)).toEqual({ method: "POST", url: "/v1/links/t2/pass", body: { email: "a@x.test", code: "123456" } });
    expect(viewerPass("t2")).toBe(granted);
    answer = { sent: true };
    expect(await linkCalls.pass("t3", { email: "a@x.test" })).toEqual({ sent: true });
    expect(viewerPass("t3")).toBeNull();
  });
});
