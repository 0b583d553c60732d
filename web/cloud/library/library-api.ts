import { cloudRequest } from "../request";

// The Library calls the pages make: every path under /v1/library/{org}, each part URL-encoded;
// pages of items continue with ?cursor=.

export interface LibraryItem {
  id: string;
  title: string;
  description: string;
  category: { id: string; name: string } | null;
  creator: { id: string; name: string };
  commentsOn: boolean;
  liked: boolean;
  likes: number;
  bookmarked: boolean;
  preparing: boolean;
  token: string | null;
  kind: "video" | "project";
  views: number;
  publishedAt: number;
  duration: number | null;
  width: number | null;
  height: number | null;
  /** Set when the web copy of a synced recording couldn't be made: why. */
  failure?: string;
}

/** A synced recording of the user's, and the item it was published as (null when it wasn't). */
export interface MineSynced {
  fileId: string;
  path: string;
  name: string;
  contentType: string;
  published: string | null;
}

/** A share link of the user's, and the item it was published as. */
export interface MineLink {
  token: string;
  title: string;
  kind: "video" | "project";
  published: string | null;
}

/** "Your videos": what the user can publish, and what they published. */
export interface MineList {
  synced: MineSynced[];
  links: MineLink[];
  items: LibraryItem[];
}

/** What the publish dialog sends for a synced recording, with what its preview measured. */
export interface SyncedPublish {
  fileId: string;
  title: string;
  description: string;
  categoryId: string | null;
  collectionIds: string[];
  commentsOn: boolean;
  width: number;
  height: number;
  duration: number;
}

export interface LibraryCategory {
  id: string;
  name: string;
  parentId: string | null;
  position: number;
}

export interface LibraryOrg {
  id: string;
  name: string;
  role: "admin" | "member" | "viewer";
  canPublish: boolean;
}

export interface ItemPage {
  items: LibraryItem[];
  cursor: string | null;
}

/** A person's ordered list of the Library's videos; `count` is how many it holds. */
export interface LibraryCollection {
  id: string;
  name: string;
  description: string;
  owner: { id: string; name: string };
  count: number;
}

/** A collection with its videos in order. */
export interface CollectionPage extends LibraryCollection {
  items: LibraryItem[];
}

/** Someone who publishes in the Library, as the user sees them. */
export interface LibraryCreator {
  id: string;
  name: string;
  following: boolean;
  followers: number;
  videos: number;
}

/** A creator's page: them, their collections, and a page of their videos (newest first). */
export interface CreatorPage extends ItemPage {
  creator: LibraryCreator;
  collections: LibraryCollection[];
}

/** A broadcast of the organization's with its watch page: streaming now, or to come at `startAt`. */
export interface LibraryStream {
  id: string;
  title: string;
  creator: { id: string; name: string };
  startAt: number | null;
  startedAt: number | null;
  watchUrl: string;
}

/** The creators the user follows, and a page of their newest videos. */
export interface FollowingPage extends ItemPage {
  creators: LibraryCreator[];
}

export interface LibrarySettings {
  publishers: "members" | "admins";
  comments: boolean;
}

export interface LibraryComment {
  id: string;
  parentId: string | null;
  user: { id: string; name: string };
  text: string;
  hidden: boolean;
  mine: boolean;
  createdAt: number;
}

export type ReportReason = "other" | "sexual" | "violence" | "copyright" | "ncii" | "csam";

export interface LibraryReport {
  id: string;
  reason: ReportReason;
  details: string;
  item: { id: string; title: string };
  comment: { id: string; text: string } | null;
  createdAt: number;
}

/** How a report is settled: the video removed, the comment deleted, or nothing done. */
export type ReportStatus = "removed" | "deleted" | "dismissed";

const enc = encodeURIComponent;
const base = (org: string) => `/v1/library/${enc(org)}`;
const paged = (path: string, cursor?: string | null) => (cursor ? `${path}${path.includes("?") ? "&" : "?"}cursor=${enc(cursor)}` : path);

export const libraryApi = {
  orgs: async () => (await cloudRequest<{ orgs: LibraryOrg[] }>("GET", "/v1/library")).orgs,
  live: (org: string) => cloudRequest<{ now: LibraryStream[]; upcoming: LibraryStream[] }>("GET", `${base(org)}/live`),
  feed: (org: string, cursor?: string | null) => cloudRequest<ItemPage>("GET", paged(`${base(org)}/feed`, cursor)),
  search: (org: string, q: string, cursor?: string | null) => cloudRequest<ItemPage>("GET", paged(`${base(org)}/search?q=${enc(q)}`, cursor)),
  categories: async (org: string) => (await cloudRequest<{ categories: LibraryCategory[] }>("GET", `${base(org)}/categories`)).categories,
  categoryItems: (org: string, id: string, cursor?: string | null) => cloudRequest<ItemPage>("GET", paged(`${base(org)}/categories/${enc(id)}/items`, cursor)),
  addCategory: (org: string, name: string, parentId: string | null) => cloudRequest<LibraryCategory>("POST", `${base(org)}/categories`, { name, parentId }),
  changeCategory: (org: string, id: string, change: { name: string } | { position: number }) =>
    cloudRequest<LibraryCategory>("PUT", `${base(org)}/categories/${enc(id)}`, change),
  deleteCategory: (org: string, id: string) => cloudRequest("DELETE", `${base(org)}/categories/${enc(id)}`),
  creator: (org: string, id: string, cursor?: string | null) => cloudRequest<CreatorPage>("GET", paged(`${base(org)}/creators/${enc(id)}`, cursor)),
  follow: (org: string, id: string, on: boolean) => cloudRequest<LibraryCreator>(on ? "PUT" : "DELETE", `${base(org)}/creators/${enc(id)}/follow`),
  following: (org: string, cursor?: string | null) => cloudRequest<FollowingPage>("GET", paged(`${base(org)}/following`, cursor)),
  collection: (org: string, id: string) => cloudRequest<CollectionPage>("GET", `${base(org)}/collections/${enc(id)}`),
  addCollection: (org: string, name: string) => cloudRequest<CollectionPage>("POST", `${base(org)}/collections`, { name }),
  changeCollection: (org: string, id: string, change: { name: string; description: string }) =>
    cloudRequest<CollectionPage>("PUT", `${base(org)}/collections/${enc(id)}`, change),
  deleteCollection: (org: string, id: string) => cloudRequest("DELETE", `${base(org)}/collections/${enc(id)}`),
  orderCollection: (org: string, id: string, itemIds: string[]) => cloudRequest<CollectionPage>("PUT", `${base(org)}/collections/${enc(id)}/items`, { itemIds }),
  item: (org: string, id: string) => cloudRequest<{ item: LibraryItem; collections: LibraryCollection[] }>("GET", `${base(org)}/items/${enc(id)}`),
  publishLink: (org: string, fields: { linkToken: string; title: string; description: string; categoryId: string | null; collectionIds: string[]; commentsOn?: boolean }) =>
    cloudRequest<LibraryItem>("POST", `${base(org)}/items`, fields),
  publishSynced: (org: string, fields: SyncedPublish) => cloudRequest<LibraryItem>("POST", `${base(org)}/publish`, fields),
  mine: (org: string) => cloudRequest<MineList>("GET", `${base(org)}/mine`),
  play: async (org: string, fileId: string) => (await cloudRequest<{ url: string }>("GET", `${base(org)}/mine/${enc(fileId)}/play`)).url,
  changeItem: (org: string, id: string, change: Partial<{ title: string; description: string; categoryId: string | null; collectionIds: string[]; commentsOn: boolean }>) =>
    cloudRequest<LibraryItem>("PUT", `${base(org)}/items/${enc(id)}`, change),
  removeItem: (org: string, id: string) => cloudRequest("DELETE", `${base(org)}/items/${enc(id)}`),
  viewed: (org: string, id: string) => cloudRequest("POST", `${base(org)}/items/${enc(id)}/view`),
  like: (org: string, id: string, on: boolean) => cloudRequest<LibraryItem>(on ? "PUT" : "DELETE", `${base(org)}/items/${enc(id)}/like`),
  bookmark: (org: string, id: string, on: boolean) => cloudRequest<LibraryItem>(on ? "PUT" : "DELETE", `${base(org)}/items/${enc(id)}/bookmark`),
  bookmarks: (org: string, cursor?: string | null) => cloudRequest<ItemPage>("GET", paged(`${base(org)}/bookmarks`, cursor)),
  comments: (org: string, id: string) => cloudRequest<{ on: boolean; comments: LibraryComment[] }>("GET", `${base(org)}/items/${enc(id)}/comments`),
  comment: (org: string, id: string, text: string, parentId?: string) =>
    cloudRequest<LibraryComment>("POST", `${base(org)}/items/${enc(id)}/comments`, parentId ? { text, parentId } : { text }),
  hideComment: (org: string, id: string, hidden: boolean) => cloudRequest<LibraryComment>("POST", `${base(org)}/comments/${enc(id)}/hide`, { hidden }),
  deleteComment: (org: string, id: string) => cloudRequest("DELETE", `${base(org)}/comments/${enc(id)}`),
  report: (org: string, id: string, report: { reason: ReportReason; details?: string; commentId?: string }) =>
    cloudRequest("POST", `${base(org)}/items/${enc(id)}/report`, report),
  reports: async (org: string) => (await cloudRequest<{ reports: LibraryReport[] }>("GET", `${base(org)}/reports`)).reports,
  settleReport: (org: string, id: string, status: ReportStatus) => cloudRequest("POST", `${base(org)}/reports/${enc(id)}`, { status }),
  settings: (org: string) => cloudRequest<LibrarySettings>("GET", `${base(org)}/settings`),
  changeSettings: (org: string, change: Partial<LibrarySettings>) => cloudRequest<LibrarySettings>("PUT", `${base(org)}/settings`, change),
};
