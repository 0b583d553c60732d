import { describe, expect, it } from "vitest";
import { categoryTree, neighbour } from "./categories";
import type { LibraryCategory, LibraryComment, LibraryItem, MineList } from "./library-api";
import { threads } from "./library-comments";
import { fileInLibrary } from "./share-library-way";

const cat = (id: string, parentId: string | null, position: number): LibraryCategory => ({ id, name: id, parentId, position });

describe("categories", () => {
  const all = [cat("b", null, 2), cat("a", null, 1), cat("a2", "a", 5), cat("a1", "a", 3), cat("deep", "a1", 4), cat("b1", "b", 6), cat("lost", "gone", 7)];

  it("lists each top-level category by position followed by its children, and a grandchild nowhere", () => {
    expect(categoryTree(all).map((p) => `${p.parent?.id ?? "-"}>${p.category.id}`)).toEqual(["->a", "a>a1", "a>a2", "->b", "b>b1"]);
  });

  it("finds the neighbour among siblings only", () => {
    const cases: [string, -1 | 1, string | null][] = [
      ["a", 1, "b"],
      ["a", -1, null],
      ["a1", 1, "a2"],
      ["a2", 1, null],
      ["b1", -1, null],
    ];
    for (const [id, step, expected] of cases) expect(neighbour(all, all.find((c) => c.id === id)!, step)?.id ?? null, `${id} ${step}`).toBe(expected);
  });
});

describe("comment threads", () => {
  const c = (id: string, parentId: string | null): LibraryComment => ({ id, parentId, user: { id: "u", name: "U" }, text: id, hidden: false, mine: false, createdAt: 0 });

  it("puts replies under their thread in order, and a reply whose thread is gone on its own", () => {
    const shaped = threads([c("1", null), c("2", "1"), c("3", null), c("4", "1"), c("5", "deleted")]);
    expect(shaped.map((th) => [th.comment.id, th.replies.map((r) => r.id)])).toEqual([
      ["1", ["2", "4"]],
      ["3", []],
      ["5", []],
    ]);
  });
});

describe("a library file in the Library", () => {
  const item = { id: "i1", title: "Lab tour" } as LibraryItem;
  const list: MineList = {
    synced: [
      { fileId: "f1", path: "Videos/Lab tour.webm", name: "Lab tour.webm", contentType: "video/webm", published: "i1" },
      { fileId: "f2", path: "Videos/Picnic.webm", name: "Picnic.webm", contentType: "video/webm", published: null },
    ],
    links: [
      { token: "t1", title: "Concert", kind: "video", published: null },
      { token: "t2", title: "Talk", kind: "video", published: "i1" },
    ],
    items: [item],
  };

  it("is found by its synced copy first, then by the link made from it", () => {
    const cases: [string, string | null, string][] = [
      ["Videos/Lab tour.webm", null, "published:synced"],
      ["Videos/Picnic.webm", null, "ready:synced"],
      // Synced but not published, while its link is: it counts as published.
      ["Videos/Picnic.webm", "t2", "published:synced"],
      ["Videos/Concert.webm", "t1", "ready:link"],
      ["Videos/Concert.webm", "t-unknown", "none"],
      ["Videos/Other.webm", null, "none"],
    ];
    for (const [path, token, expected] of cases) {
      const at = fileInLibrary(list, path, token);
      expect(at.state === "none" ? "none" : `${at.state}:${at.target.kind}`, `${path} ${token}`).toBe(expected);
      if (at.state === "published") expect(at.item).toBe(item);
    }
  });
});
