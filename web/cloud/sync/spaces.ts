// The clouds the library shows and uploads to, the filter over them, and the space chosen last.
import { reactive } from "../../base/reactive";
import { appSettings } from "../../base/settings";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { cloudRequest } from "../request";

export interface SyncCloud {
  space: string;
  name: string;
  open: boolean;
  /** Why a cloud that is shown can't take files now. */
  reason: string | null;
}

export type ShowChoice = "all" | "local" | "cloud";
const FILTER_KEY = "library.filter";

function readFilter(): { show: ShowChoice; hidden: string[] } {
  try {
    const raw: unknown = JSON.parse(globalThis.localStorage?.getItem(FILTER_KEY) ?? "null");
    const record = typeof raw === "object" && raw !== null ? (raw as Record<string, unknown>) : {};
    const show = record["show"] === "local" || record["show"] === "cloud" ? record["show"] : "all";
    const hidden = Array.isArray(record["hidden"]) ? record["hidden"].filter((s): s is string => typeof s === "string") : [];
    return { show, hidden };
  } catch {
    return { show: "all", hidden: [] };
  }
}

const state = reactive({ ...readFilter(), last: null as string | null, loadedFor: null as string | null });
let loading: Promise<void> | null = null;

function storeFilter(): void {
  try {
    globalThis.localStorage?.setItem(FILTER_KEY, JSON.stringify({ show: state.show, hidden: state.hidden }));
  } catch {
    // A page without storage keeps the filter for this visit only.
  }
}

export const syncSpaces = {
  get clouds(): SyncCloud[] {
    const me = accountStore.me;
    if (!me) return [];
    const out: SyncCloud[] = [];
    if ((me.storage?.quotaBytes ?? 0) > 0) out.push({ space: "", name: t("My Cloud"), open: true, reason: null });
    for (const org of me.orgs ?? []) {
      if (org.role === "viewer" || org.storage.canUpload !== true) continue;
      const open = org.active && !org.storage.full;
      out.push({ space: org.id, name: t("{name} Cloud", [org.name]), open, reason: org.storage.full ? t("Its storage is full") : null });
    }
    return out;
  },
  /** Clouds of the user's organizations that the user's role may not upload to. */
  get refused(): SyncCloud[] {
    const me = accountStore.me;
    return (me?.orgs ?? [])
      .filter((org) => org.role === "viewer" || org.storage.canUpload === false)
      .map((org) => ({ space: org.id, name: t("{name} Cloud", [org.name]), open: false, reason: t("Only admins can keep files here") }));
  },
  get destinations(): SyncCloud[] {
    return this.clouds.filter((c) => c.open);
  },
  nameOf(space: string): string {
    return this.clouds.find((c) => c.space === space)?.name ?? t("the cloud");
  },
  get show(): ShowChoice {
    return state.show;
  },
  get hidden(): readonly string[] {
    return state.hidden;
  },
  get narrowed(): boolean {
    return this.clouds.some((c) => state.hidden.includes(c.space));
  },
  get filtering(): boolean {
    return state.show !== "all" || this.narrowed;
  },
  shows(space: string | null): boolean {
    if (space === null) return state.show !== "cloud";
    if (state.show === "local") return false;
    return !state.hidden.includes(space);
  },
  setShow(show: ShowChoice): void {
    state.show = show;
    storeFilter();
  },
  setShown(space: string, shown: boolean): void {
    state.hidden = shown ? state.hidden.filter((s) => s !== space) : [...new Set([...state.hidden, space])];
    storeFilter();
  },
  get last(): string | null {
    return state.last;
  },
  defaultSpace(): string | null {
    const all = this.destinations;
    if (all.length === 0) return null;
    let among = all;
    if (state.show !== "local") {
      const shown = all.filter((c) => !state.hidden.includes(c.space));
      if (shown.length > 0) among = shown;
    }
    return (among.find((c) => c.space === state.last) ?? among[0]!).space;
  },
  onlySpace(): string | null {
    const all = this.destinations;
    return all.length === 1 ? all[0]!.space : null;
  },
  uploadChoice(): { toCloud: boolean; space: string | null } {
    const space = this.defaultSpace();
    if (space === null || state.show === "local") return { toCloud: false, space };
    if (state.show === "cloud" || this.narrowed) return { toCloud: true, space };
    return { toCloud: appSettings.syncNew, space };
  },
  /** Once per signed-in user; a failure lets the next call try again. */
  load(): Promise<void> {
    const user = accountStore.me?.user.userId ?? null;
    if (user === null || state.loadedFor === user) return Promise.resolve();
    loading ??= cloudRequest<{ space: string | null }>("GET", "/v1/sync/space")
      .then((answer) => {
        state.last = answer?.space ?? "";
        state.loadedFor = user;
      })
      .catch(() => undefined)
      .finally(() => {
        loading = null;
      });
    return loading;
  },
  async choose(space: string): Promise<void> {
    if (space === state.last) return;
    state.last = space;
    await cloudRequest("PUT", "/v1/sync/space", { space }).catch(() => undefined);
  },
};
