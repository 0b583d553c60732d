import { afterEach, describe, expect, it, vi } from "vitest";
import { agoText, durationText, viewsText } from "./library-format";
import { libraryRouter, parseRoute, routePath, type LibraryRoute } from "./library-router";

describe("Library addresses", () => {
  const routes: [LibraryRoute, string][] = [
    [{ page: "root" }, "/library/"],
    [{ page: "home", org: "acme co" }, "/library/acme%20co"],
    [{ page: "search", org: "o1", q: "town hall & more" }, "/library/o1/search?q=town%20hall%20%26%20more"],
    [{ page: "watch", org: "o1", id: "i/1" }, "/library/o1/watch/i%2F1"],
    [{ page: "category", org: "o1", id: "c1" }, "/library/o1/category/c1"],
    [{ page: "bookmarks", org: "o1" }, "/library/o1/bookmarks"],
    [{ page: "settings", org: "o1" }, "/library/o1/settings"],
  ];

  it.each(routes)("%j is %s and reads back the same", (route, path) => {
    expect(routePath(route, "/library")).toBe(path);
    const [pathname, search = ""] = path.split("?");
    expect(parseRoute(pathname!, search ? `?${search}` : "", "/library")).toEqual(route);
  });

  it.each([
    ["/library/o1/nonsense", { page: "home", org: "o1" }],
    ["/library/o1/watch", { page: "home", org: "o1" }],
    ["/o1/mine", { page: "mine", org: "o1" }],
  ])("%s opens %j", (path, route) => {
    const base = path.startsWith("/library") ? "/library" : "";
    expect(parseRoute(path, "", base)).toEqual(route);
  });

  it("keeps the root on the Library's own host", () => expect(routePath({ page: "root" }, "")).toBe("/"));
});

describe("the in-app stack", () => {
  it("hides back at depth 0, goes deeper, replaces the top and comes back", () => {
    libraryRouter.startInApp({ page: "home", org: "o1" });
    expect(libraryRouter.depth).toBe(0);
    libraryRouter.back(); // nothing under the first page
    expect(libraryRouter.route).toEqual({ page: "home", org: "o1" });
    libraryRouter.go({ page: "watch", org: "o1", id: "a" });
    libraryRouter.go({ page: "watch", org: "o1", id: "b" }, { replace: true });
    expect(libraryRouter.depth).toBe(1);
    expect(libraryRouter.route).toEqual({ page: "watch", org: "o1", id: "b" });
    libraryRouter.back();
    expect(libraryRouter.depth).toBe(0);
    expect(libraryRouter.route).toEqual({ page: "home", org: "o1" });
    libraryRouter.startInApp({ page: "mine", org: "o1" });
    expect(libraryRouter.depth).toBe(0);
  });
});

describe("a watch page's address in the program", () => {
  afterEach(() => {
    delete (globalThis as { __VELMORA_TEST_CLOUD__?: string }).__VELMORA_TEST_CLOUD__;
    vi.resetModules();
  });

  it("is whole, on the service's own address, so it opens where it's pasted", async () => {
    (globalThis as { __VELMORA_TEST_CLOUD__?: string }).__VELMORA_TEST_CLOUD__ = "http://127.0.0.1:4711";
    vi.resetModules();
    const { libraryRouter: router } = await import("./library-router");
    router.startInApp({ page: "home", org: "o1" });
    expect(router.absolute({ page: "watch", org: "o 1", id: "i1" })).toBe("http://127.0.0.1:4711/library/o%201/watch/i1");
  });
});

describe("Library texts", () => {
  const now = Date.UTC(2026, 5, 15, 12);
  it.each([
    [now - 30_000, "just now"],
    [now - 5 * 60_000, "5 min ago"],
    [now - 3_600_000, "1 hour ago"],
    [now - 26 * 3_600_000, "1 day ago"],
    [now - 30 * 86_400_000, "30 days ago"],
    [now - 40 * 86_400_000, "May 6, 2026"],
  ])("%d reads %j", (at, text) => expect(agoText(at, now)).toBe(text));

  it.each([
    [0, "0:00"],
    [65.4, "1:05"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
  ])("%d seconds last %s", (seconds, text) => expect(durationText(seconds)).toBe(text));

  it("counts views in the singular and plural", () => {
    expect(viewsText(1)).toBe("1 view");
    expect(viewsText(1234)).toBe("1,234 views");
  });
});
