import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanUpRules, DAY_MS, defaultFilters, findLinks, LinkStore, monthlyCounts, type ListedLink } from "./link-store";

const now = Date.UTC(2026, 11, 14, 12);
const link = (token: string, fields: Partial<ListedLink> = {}): ListedLink => ({
  token, url: `https://v.test/s/${token}`, title: token, access: "anyone", commentsOn: true, emailComments: false, embedSites: [], embedOnly: false,
  revision: 1, manifestUrl: "", mediaBaseUrl: "", createdAt: now - DAY_MS, views: 0, lastViewedAt: null, revokedAt: null, ...fields,
});

describe("finding and cleaning up links", () => {
  const links = [
    link("stale", { createdAt: now - 100 * DAY_MS, lastViewedAt: now - 95 * DAY_MS, views: 3 }),
    link("fresh", { createdAt: now - 100 * DAY_MS, lastViewedAt: now - DAY_MS, views: 9, projectId: "p1", access: "invited" }),
    link("ancient", { createdAt: now - 400 * DAY_MS, removedAt: now }),
    link("bare", { access: "" }),
  ];

  it.each([
    [{ watched: "unwatched90" }, ["bare", "stale", "ancient"]],
    [{ watched: "watched" }, ["stale", "fresh"]],
    [{ type: "projects" }, ["fresh"]],
    [{ type: "videos", made: "older" }, ["ancient"]],
    [{ made: "90" }, ["bare"]],
    [{ access: "anyone" }, ["bare", "stale", "ancient"]],
    [{ order: "views" }, ["fresh", "stale", "ancient", "bare"]],
    [{ order: "oldest" }, ["ancient", "stale", "fresh", "bare"]],
    [{ search: "stal" }, ["stale"]],
  ] as const)("%j finds %j", (filters, tokens) => {
    expect(findLinks(links, { ...defaultFilters, ...filters }, now).map((l) => l.token)).toEqual(tokens);
  });

  it.each([
    ["unwatched", ["stale", "ancient"]],
    ["old", ["ancient"]],
    ["removed", ["ancient"]],
  ])("clean-up rule %s picks %j", (rule, tokens) => {
    expect(cleanUpRules.find((r) => r.value === rule)!.items(links, now).map((l) => l.token)).toEqual(tokens);
  });

  it("counts links per month over the last twelve, leaving older ones out", () => {
    const at = new Date(2026, 11, 14);
    const counts = monthlyCounts(
      [link("a", { createdAt: new Date(2026, 11, 1).getTime() }), link("b", { createdAt: new Date(2026, 0, 31).getTime(), revokedAt: 1 }), link("c", { createdAt: new Date(2025, 10, 20).getTime() })],
      at,
    );
    expect(counts.map((c) => c.count)).toEqual([1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1]);
    expect(counts[0]!.month.getMonth()).toBe(0);
  });
});

describe("turning links off", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("turns off the others when one fails, four at most at a time, and reports the failure", async () => {
    let running = 0;
    let most = 0;
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => {
        running++;
        most = Math.max(most, running);
        await new Promise((r) => setTimeout(r, 5));
        running--;
        return String(url).endsWith("/t3")
          ? Response.json({ code: "not_found", message: "This link isn't available. It may have been turned off." }, { status: 404 })
          : Response.json({});
      }),
    );
    const store = new LinkStore();
    store.all = ["t1", "t2", "t3", "t4", "t5"].map((t) => link(t));
    const progress: number[] = [];
    await expect(store.turnOffLinks(store.all.map((l) => l.token), (done) => progress.push(done))).rejects.toThrow("This link isn't available");
    expect(store.all.filter((l) => l.revokedAt).map((l) => l.token)).toEqual(["t1", "t2", "t4", "t5"]);
    expect([most, progress]).toEqual([4, [1, 2, 3, 4, 5]]);
  });

  it("keeps the previous records when a reload fails", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => Response.json({ message: "Try later." }, { status: 500 })));
    const store = new LinkStore();
    store.all = [link("kept")];
    await store.load();
    expect([store.all.length, store.loaded, store.error]).toEqual([1, true, "Try later."]);
  });
});
