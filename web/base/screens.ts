import { t } from "../i18n/index";
import { reactive } from "./reactive";

// Which screen of the main page is shown, and the slots by which screens hand
// work to each other.

export type MainView = "record" | "publish" | "library" | "account" | "org" | "admin";
export type ExtraView = "account" | "org" | "admin";

export type Picked = { kind: "media"; path: string } | { kind: "script"; path: string } | { kind: "project"; path?: undefined };
/** `then: "comments"` asks the project's panel to go on to sharing it for comments. */
export type Publishing = { kind: "media"; path: string; project?: string } | { kind: "project"; path: string; then?: "comments" };

export interface Exporter {
  preload(path: string): void;
  perform(path: string, action: string): void;
  showExtras(path: string, hasCaptions: boolean): void;
}

/** A stream of one library file started from its share panel, as the panel's dialog shows it. */
export interface FileStream {
  /** What the live area draws of it: the status lines, or the watch-link panel, and the scheduled time. */
  readonly view: HTMLElement;
  /** Whether the dialog must stay open: the stream goes out from this computer and only the dialog can end it. */
  readonly holding: boolean;
  /** The label of the button that ends it now ("Stop streaming", "Cancel stream"), or null when it can't be ended here. */
  stopLabel(now: number): string | null;
  stop(): Promise<void>;
}

export interface FileStreamer {
  /**
   * Asks where (and, to schedule it, when) in the Go-live dialog, calls `chosen` once the user
   * answered, and starts the stream; null when the user cancelled.
   */
  start(path: string, schedule: boolean, chosen: () => void): Promise<FileStream | null>;
}

export interface CaptionCheck {
  path: string;
  run(): unknown;
}

/** The account screen's own first tab, used when it is opened without one. */
export const defaultAccountTab = "files";

interface ScreensState {
  mainView: MainView;
  extra: ExtraView | null;
  orgId: string | null;
  accountTab: string;
  picked: Picked | null;
  publishing: Publishing | null;
}

const state = reactive<ScreensState>({
  mainView: "record",
  extra: null,
  orgId: null,
  accountTab: defaultAccountTab,
  picked: null,
  publishing: null,
});

export type LeaveGuard = () => Promise<boolean>;

class Screens {
  /** May the user leave the current screen? Set by a screen with work that leaving would lose. */
  leaveGuard: LeaveGuard | null = null;
  exporter: Exporter | null = null;
  /** Streams a finished video: the live area fills this when it loads, since the share panel's area sits below it. */
  streamer: FileStreamer | null = null;
  captionCheck: CaptionCheck | null = null;
  captionCheckWanted: string | null = null;
  liveWanted = false;

  get mainView() {
    return state.mainView;
  }
  set mainView(view: MainView) {
    state.mainView = view;
  }
  get extra() {
    return state.extra;
  }
  set extra(view: ExtraView | null) {
    state.extra = view;
  }
  get orgId() {
    return state.orgId;
  }
  set orgId(id: string | null) {
    state.orgId = id;
  }
  get accountTab() {
    return state.accountTab;
  }
  set accountTab(tab: string) {
    state.accountTab = tab;
  }
  get picked() {
    return state.picked;
  }
  set picked(picked: Picked | null) {
    state.picked = picked;
  }
  get publishing() {
    return state.publishing;
  }
  set publishing(publishing: Publishing | null) {
    state.publishing = publishing;
  }

  /** Runs `go` when no guard holds the user on the current screen, or the guard lets go. */
  async leave(go: () => void): Promise<boolean> {
    const guard = this.leaveGuard;
    if (guard) {
      let allowed = false;
      try {
        allowed = (await guard()) === true;
      } catch {
        allowed = false;
      }
      if (!allowed) return false;
    }
    go();
    return true;
  }

  /** Shows `view` as the extra screen, with its organization or account tab. */
  open(view: ExtraView, arg?: string): Promise<boolean> {
    const go = () => {
      if (view === "org" && arg !== undefined) this.orgId = arg;
      if (view === "account") this.accountTab = arg ?? defaultAccountTab;
      this.extra = view;
      this.mainView = view;
    };
    if (this.mainView === view) {
      go();
      return Promise.resolve(true);
    }
    return this.leave(go);
  }

  closeExtra(): void {
    if (this.extra !== null && this.mainView === this.extra) this.mainView = "record";
    this.extra = null;
  }

  /** Runs the caption check of `path` when its item is shown, else shows it so the check runs there. */
  checkCaptions(path: string): unknown {
    if (this.captionCheck && this.captionCheck.path === path) return this.captionCheck.run();
    this.captionCheckWanted = path;
    this.picked = { kind: "media", path };
    this.mainView = "record";
    return undefined;
  }

  goLive(): void {
    this.liveWanted = true;
    this.mainView = "record";
  }

  /**
   * Shows the Publish screen for `path`, or for what the user picked after leaving when that was
   * `path`; `project` names the project a video was exported from, which its panel edits.
   */
  async publish(path?: string, project?: string): Promise<boolean> {
    const before = this.picked;
    const wasPicked = path !== undefined && before?.kind === "media" && before.path === path;
    const go = () => {
      if (path !== undefined) {
        const now = this.picked;
        const target = wasPicked && now !== before && now?.kind === "media" ? now.path : path;
        this.publishing = project !== undefined && target === path ? { kind: "media", path: target, project } : { kind: "media", path: target };
      }
      this.mainView = "publish";
    };
    if (this.mainView === "publish") {
      go();
      return true;
    }
    return this.leave(go);
  }

  publishProject(path: string, then?: "comments"): void {
    this.publishing = then ? { kind: "project", path, then } : { kind: "project", path };
    this.mainView = "publish";
  }

  showProject(): void {
    this.picked = { kind: "project" };
    this.mainView = "record";
  }
}

/** The main page's navigation store. */
export const screens = new Screens();

/** The title of a fixed screen, translated. */
export function fixedScreenTitle(view: "record" | "publish" | "library"): string {
  return { record: t("Create"), publish: t("Publish"), library: t("Library") }[view];
}
