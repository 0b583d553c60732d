// The display order of each library section, kept in web storage.
import { reactive } from "../../base/reactive";
import { t } from "../../i18n/index";

export const sortSections = ["video", "audio", "images", "scripts", "projects"] as const;
export type SortSection = (typeof sortSections)[number];

export const sortValues = ["modified-desc", "modified-asc", "created-desc", "created-asc", "name-asc", "name-desc"] as const;
export type SortOrder = (typeof sortValues)[number];

export const SORT_KEY = "library.sort";
export const DEFAULT_SORT: SortOrder = "modified-desc";

/** The label of each order, translated. */
export function sortLabel(order: SortOrder): string {
  switch (order) {
    case "modified-desc":
      return t("Date modified, newest first");
    case "modified-asc":
      return t("Date modified, oldest first");
    case "created-desc":
      return t("Date created, newest first");
    case "created-asc":
      return t("Date created, oldest first");
    case "name-asc":
      return t("Name, A to Z");
    case "name-desc":
      return t("Name, Z to A");
  }
}

export const isSortOrder = (value: unknown): value is SortOrder =>
  typeof value === "string" && (sortValues as readonly string[]).includes(value);

export type SortOrders = Record<SortSection, SortOrder>;

const defaults = (): SortOrders => ({ video: DEFAULT_SORT, audio: DEFAULT_SORT, images: DEFAULT_SORT, scripts: DEFAULT_SORT, projects: DEFAULT_SORT });

/** The stored orders: known values taken, others ignored; an older record's single `media` order fills the three media sections. */
export function parseSortOrders(text: string | null): SortOrders {
  const orders = defaults();
  if (text === null) return orders;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return orders;
  }
  if (typeof stored !== "object" || stored === null) return orders;
  const record = stored as Record<string, unknown>;
  for (const section of sortSections) if (isSortOrder(record[section])) orders[section] = record[section];
  const media = record["media"];
  if (isSortOrder(media)) for (const section of ["video", "audio", "images"] as const) if (!isSortOrder(record[section])) orders[section] = media;
  return orders;
}

function readStored(): string | null {
  try {
    return globalThis.localStorage?.getItem(SORT_KEY) ?? null;
  } catch {
    return null;
  }
}

export const sortOrders: SortOrders = reactive(parseSortOrders(readStored()));

export function setSortOrder(section: SortSection, order: SortOrder): void {
  sortOrders[section] = order;
  try {
    globalThis.localStorage?.setItem(SORT_KEY, JSON.stringify({ ...sortOrders }));
  } catch {
    // Storage full or refused: the order holds for this page.
  }
}
