// The user's share links for the lists: one store per page, the finder's filters and orders,
// the monthly chart, the clean-up rules, and turning many links off at once.
import { fuzzySearch } from "../../library/browser/fuzzy-search";
import { t } from "../../i18n/index";
import { errorText } from "../errors";
import { cloudRequest } from "../request";
import type { LinkRecord } from "../share/links";

export interface ListedLink extends LinkRecord {
  projectId?: string | null;
  removedAt?: string | number | null;
}

export const DAY_MS = 86_400_000;

const ms = (value: string | number | null | undefined): number | null => {
  if (value === null || value === undefined || value === "") return null;
  const n = typeof value === "number" ? value : Date.parse(value);
  return Number.isFinite(n) ? n : null;
};

type Listener = () => void;

export class LinkStore {
  all: ListedLink[] = [];
  loaded = false;
  error: string | null = null;
  private listeners = new Set<Listener>();

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed() {
    for (const l of this.listeners) l();
  }

  /** Live links, newest first. */
  get live(): ListedLink[] {
    return this.all.filter((l) => !l.revokedAt).sort((a, b) => (ms(b.createdAt) ?? 0) - (ms(a.createdAt) ?? 0));
  }

  async load(): Promise<void> {
    try {
      const answer = await cloudRequest<{ links: ListedLink[] }>("GET", "/v1/links");
      this.all = answer.links;
      this.error = null;
    } catch (err) {
      // The previous records stay on screen under the failure.
      this.error = errorText(err);
    }
    this.loaded = true;
    this.changed();
  }

  update(token: string, fields: Partial<ListedLink>): void {
    this.all = this.all.map((l) => (l.token === token ? { ...l, ...fields } : l));
    this.changed();
  }

  /** Turns links off four at a time; each is marked as soon as its own call succeeds. */
  async turnOffLinks(tokens: readonly string[], onProgress?: (done: number, of: number) => void): Promise<void> {
    let next = 0;
    let done = 0;
    let first: { index: number; error: unknown } | null = null;
    const worker = async () => {
      while (next < tokens.length) {
        const index = next++;
        const token = tokens[index]!;
        try {
          await cloudRequest("DELETE", `/v1/links/${encodeURIComponent(token)}`);
          this.update(token, { revokedAt: Date.now() });
        } catch (error) {
          if (!first || index < first.index) first = { index, error };
        }
        onProgress?.(++done, tokens.length);
      }
    };
    await Promise.all(Array.from({ length: Math.min(4, tokens.length) }, worker));
    if (first) throw (first as { error: unknown }).error;
  }
}

export const linkStore = new LinkStore();

export const untitled = (): string => t("Untitled");
export const shownTitle = (l: Pick<LinkRecord, "title">): string => l.title || untitled();

export interface LinkFilters {
  type: "all" | "videos" | "projects";
  made: "any" | "30" | "90" | "365" | "older";
  watched: "any" | "watched" | "unwatched90";
  access: "any" | "anyone" | "invited";
  order: "newest" | "oldest" | "views" | "name";
  search: string;
}

export const defaultFilters: LinkFilters = { type: "all", made: "any", watched: "any", access: "any", order: "newest", search: "" };

const age = (l: ListedLink, now: number) => now - (ms(l.createdAt) ?? now);
const notWatchedIn90 = (l: ListedLink, now: number) => {
  const last = ms(l.lastViewedAt);
  return last === null || now - last > 90 * DAY_MS;
};

/** The finder's list: every filter applied, then ranked by the search or sorted by the order. */
export function findLinks(links: readonly ListedLink[], f: LinkFilters, now = Date.now()): ListedLink[] {
  const kept = links.filter((l) => {
    if (f.type === "videos" && l.projectId) return false;
    if (f.type === "projects" && !l.projectId) return false;
    if (f.made === "older" && !(age(l, now) > 365 * DAY_MS)) return false;
    if (f.made !== "any" && f.made !== "older" && !(age(l, now) <= Number(f.made) * DAY_MS)) return false;
    if (f.watched === "watched" && !((l.views ?? 0) > 0)) return false;
    if (f.watched === "unwatched90" && !notWatchedIn90(l, now)) return false;
    const access = l.access || "anyone";
    if (f.access !== "any" && access !== f.access) return false;
    return true;
  });
  if (f.search.trim()) {
    const entries = kept.map((link) => ({ link, name: shownTitle(link), folder: "", keywords: `${link.url} ${link.projectId ? "project" : "video"}` }));
    return fuzzySearch(entries, f.search, 1000).map((e) => e.link);
  }
  const created = (l: ListedLink) => ms(l.createdAt) ?? 0;
  const order: Record<LinkFilters["order"], (a: ListedLink, b: ListedLink) => number> = {
    newest: (a, b) => created(b) - created(a),
    oldest: (a, b) => created(a) - created(b),
    views: (a, b) => (b.views ?? 0) - (a.views ?? 0),
    name: (a, b) => shownTitle(a).localeCompare(shownTitle(b)),
  };
  return [...kept].sort(order[f.order]);
}

export interface CleanUpRule {
  value: "unwatched" | "old" | "removed";
  label: string;
  items: (links: readonly ListedLink[], now?: number) => ListedLink[];
}

export const cleanUpRules: CleanUpRule[] = [
  { value: "unwatched", label: "Not watched in 90 days", items: (links, now = Date.now()) => links.filter((l) => age(l, now) > 90 * DAY_MS && notWatchedIn90(l, now)) },
  { value: "old", label: "Made over a year ago", items: (links, now = Date.now()) => links.filter((l) => age(l, now) > 365 * DAY_MS) },
  { value: "removed", label: "Taken down", items: (links) => links.filter((l) => !!l.removedAt) },
];

/** Links made in each of the last twelve months (this one last), turned-off ones included. */
export function monthlyCounts(links: readonly ListedLink[], now = new Date()): { month: Date; count: number }[] {
  const months = Array.from({ length: 12 }, (_, i) => ({ month: new Date(now.getFullYear(), now.getMonth() - 11 + i, 1), count: 0 }));
  const first = months[0]!.month;
  for (const l of links) {
    const at = ms(l.createdAt);
    if (at === null) continue;
    const d = new Date(at);
    const index = (d.getFullYear() - first.getFullYear()) * 12 + d.getMonth() - first.getMonth();
    if (index >= 0 && index < 12) months[index]!.count++;
  }
  return months;
}

/** The chart line's points in a 100 × 100 box. */
export function chartPoints(counts: readonly { count: number }[]): { x: number; y: number }[] {
  const top = Math.max(1, ...counts.map((c) => c.count));
  return counts.map((c, i) => ({ x: (i / 11) * 100, y: 100 - (c.count / top) * 92 }));
}
