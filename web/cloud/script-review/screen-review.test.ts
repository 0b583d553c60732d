// @vitest-environment happy-dom
import { render } from "lit";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeScriptReview, type ScriptReviewHost } from "../../speech/script/review-hook";
import { accountStore, type AccountMe } from "../account-store";
import { seenTime } from "./comments";
import "./screen-review";

// The script screen's review state against a stand-in service: lookups that finish late, the
// script path following renames, the seen time once the panel opens, and how often the comments
// are asked for.

interface State {
  link: { token: string; scriptPath: string } | null;
  comments: unknown[];
}

const linkFor = (token: string, scriptPath: string) => ({ token, url: `/r/${token}`, title: "T", text: "x", revision: 1, scriptPath, commentsOn: true, emailComments: true, removedAt: null });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
// Opening the panel loads its module; a test ends only once it has, or the load outlives the
// test's page.
const panelLoaded = () => import("./comments-panel");

let answers: Map<string, () => Promise<Response>>;
let sent: [string, string, unknown][];

beforeEach(() => {
  answers = new Map();
  sent = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit = {}) => {
      const method = init.method ?? "GET";
      sent.push([method, String(url), init.body === undefined ? undefined : JSON.parse(String(init.body))]);
      const answer = answers.get(`${method} ${url}`);
      return answer ? answer() : Response.json({ comments: [] });
    }),
  );
  const me: AccountMe = { user: { userId: "u1", name: "Ann", email: "ann@example.test" }, orgs: [], admin: false, library: null, impersonatedBy: null };
  Object.defineProperty(accountStore, "me", { get: () => me, configurable: true });
  Object.defineProperty(accountStore, "signedIn", { get: () => true, configurable: true });
});
afterEach(() => {
  for (const key of ["me", "signedIn"]) delete (accountStore as unknown as Record<string, unknown>)[key];
  vi.unstubAllGlobals();
  localStorage.clear();
});

function screenHost(path: string): ScriptReviewHost & { path: string } {
  return {
    path,
    get scriptPath() {
      return this.path;
    },
    scriptName: "T",
    markdown: () => "x",
    selectQuote: () => true,
    requestUpdate: () => {},
  };
}

describe("the script screen's review", () => {
  it("drops a lookup that finishes after a newer one", async () => {
    let late: (response: Response) => void = () => {};
    answers.set("GET /v1/script-links?scriptPath=a.md", () => new Promise((resolve) => (late = resolve)));
    answers.set("GET /v1/script-links?scriptPath=b.md", async () => Response.json({ links: [] }));
    const host = screenHost("a.md");
    const review = makeScriptReview(host)!;
    const state = review as unknown as State;
    review.loaded();
    host.path = "b.md";
    review.loaded();
    await settle();
    late(Response.json({ links: [linkFor("a".repeat(32), "a.md")] }));
    await settle();
    await settle();
    expect(state.link).toBeNull();
    review.dispose();
  });

  it("follows a rename with a PUT of the path and keeps the link when the PUT fails", async () => {
    const token = "t".repeat(32);
    answers.set("GET /v1/script-links?scriptPath=a.md", async () => Response.json({ links: [linkFor(token, "a.md")] }));
    answers.set(`PUT /v1/script-links/${token}`, async () => Response.json({ error: "boom", message: "Down." }, { status: 503 }));
    const review = makeScriptReview(screenHost("a.md"))!;
    const state = review as unknown as State;
    review.loaded();
    await vi.waitFor(() => expect(state.link?.token).toBe(token));
    review.pathChanged("Scripts/b.md");
    await settle();
    expect(sent.filter(([method]) => method === "PUT")).toEqual([["PUT", `/v1/script-links/${token}`, { scriptPath: "Scripts/b.md" }]]);
    expect(state.link?.scriptPath).toBe("Scripts/b.md");
    review.dispose();
  });

  it("marks everything seen when the panel opens", async () => {
    const token = "s".repeat(32);
    answers.set("GET /v1/script-links?scriptPath=a.md", async () => Response.json({ links: [linkFor(token, "a.md")] }));
    answers.set(`GET /v1/script-links/${token}/comments`, async () =>
      Response.json({ comments: [{ id: "c", parentId: null, name: "Rae", text: "x", quote: null, anchor: null, createdAt: 42, resolvedAt: null, byOwner: false }] }),
    );
    const review = makeScriptReview(screenHost("a.md"))!;
    const state = review as unknown as State & { panelOpen: boolean };
    review.loaded();
    await vi.waitFor(() => expect(state.comments).toHaveLength(1));
    expect(seenTime(token)).toBe(0);
    const header = document.createElement("div");
    render(review.header(), header);
    expect(header.querySelector("sl-button.comments-button")!.textContent!.replace(/\s+/g, " ").trim()).toBe("Comments 1 new");
    header.querySelector("sl-button.comments-button")!.dispatchEvent(new MouseEvent("click"));
    await panelLoaded();
    expect(state.panelOpen).toBe(true);
    expect(seenTime(token)).toBe(42);
    render(review.header(), header);
    expect(header.querySelector("sl-button.comments-button")!.textContent!.replace(/\s+/g, " ").trim()).toBe("Comments 1 open");
    review.dispose();
  });

  it("asks for the comments each minute with the panel closed, each 15 s with it open, and at once when the page is seen again", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const token = "p".repeat(32);
    answers.set("GET /v1/script-links?scriptPath=a.md", async () => Response.json({ links: [linkFor(token, "a.md")] }));
    const asked = () => sent.filter(([method, url]) => method === "GET" && url === `/v1/script-links/${token}/comments`).length;
    let visibility: DocumentVisibilityState = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    const review = makeScriptReview(screenHost("a.md"))!;
    try {
      review.loaded();
      await vi.waitFor(() => expect(asked()).toBe(1));
      await vi.advanceTimersByTimeAsync(59_000);
      expect(asked()).toBe(1);
      await vi.advanceTimersByTimeAsync(1_000);
      expect(asked()).toBe(2);

      // Hidden, nothing is asked; seen again, at once.
      visibility = "hidden";
      document.dispatchEvent(new Event("visibilitychange"));
      await vi.advanceTimersByTimeAsync(120_000);
      expect(asked()).toBe(2);
      visibility = "visible";
      document.dispatchEvent(new Event("visibilitychange"));
      await vi.waitFor(() => expect(asked()).toBe(3));

      // The open panel asks once as it opens, then every 15 s.
      const header = document.createElement("div");
      render(review.header(), header);
      header.querySelector("sl-button.comments-button")!.dispatchEvent(new MouseEvent("click"));
      await panelLoaded();
      await vi.waitFor(() => expect(asked()).toBe(4));
      await vi.advanceTimersByTimeAsync(45_000);
      expect(asked()).toBe(7);
    } finally {
      review.dispose();
      vi.useRealTimers();
      vi.restoreAllMocks();
    }
  });
});
