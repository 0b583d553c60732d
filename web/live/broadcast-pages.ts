import { errorText } from "../cloud/index";
import { t } from "../i18n/index";
import { broadcastActive, broadcastApi, type BroadcastRecord } from "./broadcast-api";

// Past streams whose watch pages are still up, and their deletion.

export interface BroadcastPages {
  all: BroadcastRecord[];
  loaded: boolean;
  error: string | null;
}

/** A broadcast's title: its own, else what kind of stream it was. */
export function broadcastTitle(b: Pick<BroadcastRecord, "title" | "kind">): string {
  if (b.title) return b.title;
  return b.kind === "video" ? t("Untitled") : t("Live stream");
}

/** Seconds the broadcast ran: from its start to its end when both are known, else what was charged. */
export function broadcastLength(b: Pick<BroadcastRecord, "startedAt" | "endedAt" | "chargedSeconds">): number {
  return b.startedAt != null && b.endedAt != null ? (b.endedAt - b.startedAt) / 1000 : b.chargedSeconds;
}

/** Past streams with pages: over, started and with a watch address, newest first. */
export function pastPages(all: readonly BroadcastRecord[]): BroadcastRecord[] {
  return all
    .filter((b) => !broadcastActive(b) && b.startedAt != null && !!b.watchUrl)
    .sort((a, b) => (b.startedAt ?? 0) - (a.startedAt ?? 0));
}

export async function loadPages(list: BroadcastPages): Promise<void> {
  try {
    list.all = pastPages(await broadcastApi.pages());
    list.error = null;
  } catch (e) {
    list.error = errorText(e);
  }
  list.loaded = true;
}

const parallel = 4;

/**
 * Deletes the pages of `ids`, at most four at a time, taking each from the
 * list once it is gone and reporting how many are done; fails with the first
 * error once every deletion has run.
 */
export async function deletePages(list: BroadcastPages, ids: readonly string[], onDone: (count: number) => void = () => {}): Promise<void> {
  const queue = [...ids];
  let done = 0;
  let firstError: unknown = null;
  const worker = async () => {
    for (let id = queue.shift(); id !== undefined; id = queue.shift()) {
      try {
        await broadcastApi.removePage(id);
        list.all = list.all.filter((b) => b.id !== id);
        onDone(++done);
      } catch (e) {
        firstError ??= e;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(parallel, queue.length) }, worker));
  if (firstError) throw firstError;
}
