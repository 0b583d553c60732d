import { invoke } from "../../framework/page/index";
import { cloudOn, cloudOrigin } from "../base/origin";
import { nativeReport, pageReport, sameFailure, type CrashReport } from "./crash/reports";
import { appTarget, inApp } from "../base/platform";
import { reactive } from "../base/reactive";
import { appSettings } from "../base/settings";
import { appVersion } from "../base/site";

// Each page keeps its unexpected failures as crash reports, shared by every
// window under "crash.reports", until they are sent or discarded.

export type { CrashReport } from "./crash/reports";

const storageKey = "crash.reports";
const mostPending = 5;
const mostAutomaticSends = 3;
const automaticSendDelayMs = 2000;
const countSaveDelayMs = 1000;

/** Whether this page keeps and sends crash reports: a cloud to send them to, and not a page under development. */
export function crashReportsOn(): boolean {
  if (!cloudOn) return false;
  if (inApp()) return true;
  const host = typeof location === "undefined" ? "" : location.hostname;
  return host !== "localhost" && host !== "127.0.0.1" && host !== "[::1]";
}

function readPending(): CrashReport[] {
  try {
    const list: unknown = JSON.parse(localStorage.getItem(storageKey) ?? "[]");
    return Array.isArray(list) ? (list.slice(0, mostPending) as CrashReport[]) : [];
  } catch {
    return [];
  }
}

const state = reactive({ pending: [] as CrashReport[], sending: false, failed: false });
let isMain = false;
let started = false;
let automaticSends = 0;
let sendTimer: ReturnType<typeof setTimeout> | undefined;
let saveTimer: ReturnType<typeof setTimeout> | undefined;
// Whether the last save reached storage: while it doesn't, this page's list is the one that counts.
let saved = true;

function save(): void {
  clearTimeout(saveTimer);
  saveTimer = undefined;
  try {
    if (state.pending.length === 0) localStorage.removeItem(storageKey);
    else localStorage.setItem(storageKey, JSON.stringify(state.pending));
    saved = true;
  } catch {
    // The list lives on in this page.
    saved = false;
  }
}

function scheduleAutomaticSend(): void {
  if (!isMain || appSettings.crashReports !== "always") return;
  if (automaticSends >= mostAutomaticSends || state.pending.length === 0) return;
  clearTimeout(sendTimer);
  sendTimer = setTimeout(() => {
    sendTimer = undefined;
    automaticSends++;
    void crashReports.send();
  }, automaticSendDelayMs);
}

const platform = () => appTarget() ?? "web";

export const crashReports = {
  get pending(): readonly CrashReport[] {
    return state.pending;
  },
  get sending(): boolean {
    return state.sending;
  },
  get failed(): boolean {
    return state.failed;
  },

  /** Keeps `report`, or counts it as a repeat of one kept already. */
  add(report: CrashReport): void {
    if (appSettings.crashReports === "never") return;
    // Another window may have saved a moment ago: start from what is stored,
    // with the counts this page raised and hasn't saved yet.
    if (saved) {
      const mine = state.pending;
      state.pending = readPending().map((kept) => {
        const own = mine.find((candidate) => sameFailure(candidate, kept));
        return own && own.count > kept.count ? { ...kept, count: own.count } : kept;
      });
    }
    const same = state.pending.find((kept) => sameFailure(kept, report));
    if (same) {
      state.pending = state.pending.map((kept) => (kept === same ? { ...kept, count: kept.count + 1 } : kept));
      saveTimer ??= setTimeout(save, countSaveDelayMs);
      return;
    }
    if (state.pending.length >= mostPending) return;
    state.pending = [...state.pending, report];
    save();
    scheduleAutomaticSend();
  },

  /** Sends every pending report; returns when the request has ended. */
  async send(): Promise<void> {
    if (state.pending.length === 0 || state.sending) return;
    state.sending = true;
    const batch = [...state.pending];
    try {
      const answer = await fetch(`${cloudOrigin()}/v1/crash-reports`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ reports: batch }),
      });
      if (answer.ok || answer.status === 400) {
        state.pending = state.pending.filter((kept) => !batch.some((sent) => sameFailure(sent, kept)));
        state.failed = false;
      } else {
        state.failed = true;
      }
    } catch {
      state.failed = true;
    } finally {
      state.sending = false;
      save();
    }
  },

  /** Drops every pending report. */
  discard(): void {
    state.pending = [];
    state.failed = false;
    save();
  },
};

function pageFailure(value: unknown): void {
  if (appSettings.crashReports === "never") return;
  try {
    const report = pageReport(value, { version: appVersion, platform: platform(), at: Date.now(), page: { origin: location.origin } });
    if (report) crashReports.add(report);
  } catch {
    // The store never reports its own failures.
  }
}

async function takeNativeReports(): Promise<void> {
  if (!inApp()) return;
  try {
    const texts = await invoke<string[]>("crash_reports_take");
    for (const text of Array.isArray(texts) ? texts : []) {
      const report = typeof text === "string" ? nativeReport(text, platform()) : null;
      if (report) crashReports.add(report);
    }
  } catch {
    // Taken again when the page is next shown.
  }
}

/** Starts this page's crash-report store; the main page also takes the native reports and sends by itself. */
export function startCrashReports(main: boolean): void {
  if (started || !crashReportsOn()) return;
  started = true;
  isMain = main;
  state.pending = readPending();
  window.addEventListener("error", (event) => pageFailure(event.error));
  window.addEventListener("unhandledrejection", (event) => pageFailure(event.reason));
  window.addEventListener("storage", (event) => {
    if (event.key !== storageKey) return;
    state.pending = readPending();
    scheduleAutomaticSend();
  });
  if (!main) return;
  void takeNativeReports();
  let hidden = document.visibilityState === "hidden";
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") hidden = true;
    else if (hidden) {
      hidden = false;
      void takeNativeReports();
    }
  });
  scheduleAutomaticSend();
}
