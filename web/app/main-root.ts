import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/tooltip/tooltip.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, query } from "lit/decorators.js";
import { keyed } from "lit/directives/keyed.js";
import { currentWindow } from "../../framework/page/index";
import { accountStore } from "../cloud/account-store";
import { SignInDialog } from "../cloud/sign-in-dialog";
// Uploads ask it before they start, which may be at once.
import "../cloud/upload-policy-dialog";
// The script screen's sharing for comments.
import "../cloud/script-review/screen-review";
import { followProjects } from "../editing/project/follow-moved-media";
import { t } from "../i18n/index";
import { libraryStore } from "../library/library-store";
import { onMediaMoved } from "../library/tree/follow-moved-media";
import { registerAudioExtractor } from "../library/audio-extractor";
import { registerBrowserCombiner } from "../recording/layouts/combine-take";
import { handleProjectFiles } from "../library/project-actions";
import "../recording/create-screen";
import "./account-menu";
import { bridgeEmit, bridgeListen } from "../base/bridge";
import "./countdown-overlay";
import "./crash/crash-notice";
import { type GetAppDialog } from "./needs-app";
import "./needs-app";
import { inApp, isDesktopApp } from "../base/platform";
import { Tracking, effect, watch } from "../base/reactive";
import { recordingActivity, recordingCountdown } from "../base/recording";
import { fixedScreenTitle, screens, type MainView } from "../base/screens";
import { appSettings } from "../base/settings";
import { SettingsDialog } from "../base/settings/opener";
import { whenDrawn } from "../base/show-window";
import "../recording/relay/host";

// The first view is the frame and the Create screen; the other screens and dialogs load once it
// has drawn (their elements take shape when their code arrives).
let laterAreas: Promise<unknown> | undefined;
function loadLaterAreas(): void {
  laterAreas ??= whenDrawn()
    .then(() => import("./later-areas"))
    .catch((error: unknown) => console.error("Part of the page didn't load.", error));
}

// Projects name their media by library path, so a move in the library rewrites them.
onMediaMoved(followProjects);
// The media pipeline loads only when a sound is first extracted.
registerAudioExtractor(async (video, options) => (await import("../editing/browser/extract-audio")).extractAudio(video, options));
registerBrowserCombiner(async (screen, camera, arrangement, options) => (await import("../editing/browser/combine")).combineWithWebCodecs(screen, camera, arrangement, options));
// Project files are renamed and trashed by the project store, loaded when first needed.
const projectStore = async () => (await import("../editing/project-editor")).projectFileActions;
handleProjectFiles({
  rename: async (path, name) => (await projectStore()).rename(path, name),
  trash: async (path) => (await projectStore()).trash(path),
  exclusive: async (change) => (await projectStore()).exclusive(change),
  open: async (path) => (await projectStore()).open!(path),
});

const hourMs = 3_600_000;

/** Whether the Library tab is shown: a hosted library and an active organization. */
export function libraryTabShown(): boolean {
  const me = accountStore.signedIn ? accountStore.me : null;
  return Boolean(me && me.library && me.orgs.some((org) => org.active));
}

/** The title of the screen shown now. */
export function currentScreenTitle(): string {
  const view = screens.mainView;
  if (view === "record" || view === "publish" || view === "library") return fixedScreenTitle(view);
  return extraTitle(view);
}

const watchPath = /^\/w\/[A-Za-z0-9_-]{16,64}(\?[A-Za-z0-9_=&%-]*)?$/;

/** What the main page starts when its root is mounted; the result stops its timers and listeners. */
function startMainPage(): () => void {
  const stops: (() => void)[] = [];

  libraryStore.recoverRecordings().catch((error: unknown) => console.error("Recording recovery failed.", error));

  const expire = () => libraryStore.deleteExpired(appSettings.trashDays).catch((error: unknown) => console.error("Clearing the trash failed.", error));
  void expire();
  const expiry = setInterval(expire, hourMs);
  stops.push(() => clearInterval(expiry));

  // The prompter window mirrors the recording state and the countdown.
  stops.push(watch(() => recordingActivity.active, (active) => void bridgeEmit("recording-status", active), true));
  stops.push(watch(() => recordingCountdown.remaining, (remaining) => void bridgeEmit("countdown", remaining), true));
  stops.push(bridgeListen("countdown-cancel", () => recordingCountdown.cancel()));
  stops.push(
    bridgeListen("prompter-ready", () => {
      void bridgeEmit("recording-status", recordingActivity.active);
      void bridgeEmit("countdown", recordingCountdown.remaining);
    }),
  );
  stops.push(
    bridgeListen<string>("open-settings", (tab) => {
      SettingsDialog.show(typeof tab === "string" ? tab : undefined);
      const main = currentWindow();
      void main
        .unminimize()
        .catch(() => {})
        .then(() => main.setFocus())
        .catch(() => {});
    }),
  );

  const accountChecked = accountStore.refresh().then(async () => {
    if (!accountStore.signedIn) return;
    const { liveAhead } = await import("../live/live-ahead");
    await liveAhead.clearLeftOver();
    // Pieces a crash left on disk go up, and broadcasts still under way are followed again.
    const { RelayedBroadcast } = await import("../live/relayed-broadcast");
    await RelayedBroadcast.restore().catch((e: unknown) => console.warn("Couldn't pick up earlier broadcasts:", e));
  });
  accountChecked.catch(() => {});

  const params = new URLSearchParams(location.search);
  const invite = params.get("invite")?.trim();
  if (invite && SignInDialog.mounted) {
    const url = new URL(location.href);
    url.searchParams.delete("invite");
    history.replaceState(history.state, "", url.pathname + url.search + url.hash);
    if (accountStore.signedIn) {
      accountStore.pendingInvite = invite;
      void screens.open("account", "orgs");
    } else {
      SignInDialog.open("signUp", invite);
    }
  }

  const next = params.get("next");
  if (!inApp() && next && watchPath.test(next)) {
    void accountChecked.then(() => {
      if (accountStore.signedIn || accountStore.status === "offline") {
        location.assign(next);
        return;
      }
      SignInDialog.open("signIn", undefined, t("Sign in to go back to the stream."));
      const stop = watch(
        () => accountStore.signedIn,
        (signedIn) => {
          if (!signedIn) return;
          stop();
          location.assign(next);
        },
      );
      stops.push(stop);
    });
  }

  const refresh = setInterval(() => void accountStore.refresh(), hourMs);
  stops.push(() => clearInterval(refresh));
  const onVisible = () => {
    if (document.visibilityState === "visible") void accountStore.refreshIfStale();
  };
  document.addEventListener("visibilitychange", onVisible);
  stops.push(() => document.removeEventListener("visibilitychange", onVisible));

  return () => stops.forEach((stop) => stop());
}

/** The main window's root: the app frame around the current screen. */
@customElement("velmora-main-root")
export class MainRoot extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      height: 100%;
      min-height: 0;
    }
    header {
      position: sticky;
      top: 0;
      z-index: 10;
      display: flex;
      align-items: center;
      gap: var(--sl-spacing-small);
      padding: var(--sl-spacing-2x-small) var(--sl-spacing-medium);
      background: var(--sl-color-neutral-0);
      border-bottom: 1px solid var(--sl-color-neutral-200);
    }
    .mark::part(base) {
      align-items: center;
      padding: 0 var(--sl-spacing-x-small);
    }
    .mark::part(label) {
      display: flex;
      padding: 0;
    }
    .mark img {
      display: block;
      height: 22px;
      width: auto;
    }
    nav {
      display: flex;
      gap: var(--sl-spacing-2x-small);
      flex: 1;
      min-width: 0;
      overflow-x: auto;
    }
    nav button {
      font: inherit;
      font-size: var(--sl-font-size-medium);
      color: var(--sl-color-neutral-700);
      background: none;
      border: 0;
      border-bottom: 2px solid transparent;
      padding: var(--sl-spacing-x-small) var(--sl-spacing-small);
      cursor: pointer;
      white-space: nowrap;
    }
    nav button:hover {
      color: var(--sl-color-neutral-900);
    }
    nav button:focus-visible {
      outline: var(--sl-focus-ring);
      outline-offset: -2px;
    }
    nav button[aria-current="page"] {
      color: var(--sl-color-primary-600);
      border-bottom-color: var(--sl-color-primary-600);
      font-weight: var(--sl-font-weight-semibold);
    }
    .end {
      display: flex;
      align-items: center;
      gap: var(--sl-spacing-x-small);
    }
    main {
      flex: 1;
      min-height: 0;
      overflow: auto;
    }
    @media (max-width: 480px) {
      .get-app {
        display: none;
      }
    }
  `;

  @query("velmora-get-app-dialog") private getAppDialog?: GetAppDialog;
  #stop?: () => void;

  override connectedCallback(): void {
    super.connectedCallback();
    loadLaterAreas();
    this.#stop ??= (() => {
      const stopPage = startMainPage();
      // The library screen goes with its tab.
      const stopLibrary = effect(() => {
        if (screens.mainView === "library" && !libraryTabShown()) screens.mainView = "record";
      });
      // The document and the window carry the current screen's title.
      const stopTitle = watch(
        () => `${currentScreenTitle()} · Velmora`,
        (title) => {
          document.title = title;
          if (isDesktopApp()) currentWindow().setTitle(title).catch(() => {});
        },
        true,
      );
      return () => {
        stopPage();
        stopLibrary();
        stopTitle();
      };
    })();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#stop?.();
    this.#stop = undefined;
  }

  #switchTo(view: MainView): void {
    if (screens.mainView === view) return;
    void screens.leave(() => {
      screens.mainView = view;
    });
  }

  #tab(view: MainView, title: string) {
    return html`<button
      type="button"
      aria-current=${screens.mainView === view ? "page" : nothing}
      @click=${() => this.#switchTo(view)}
    >
      ${title}
    </button>`;
  }

  #screen() {
    switch (screens.mainView) {
      case "record":
        return html`<velmora-create-screen></velmora-create-screen>`;
      case "publish":
        return html`<velmora-publish-screen></velmora-publish-screen>`;
      case "account":
        return html`<velmora-account-screen></velmora-account-screen>`;
      case "org": {
        const id = screens.orgId;
        // A new organization gets a new screen.
        return id === null ? nothing : keyed(id, html`<velmora-org-screen .orgId=${id}></velmora-org-screen>`);
      }
      case "admin":
        return html`<velmora-owner-tools></velmora-owner-tools>`;
      case "library":
        return libraryTabShown() ? html`<velmora-hosted-library-screen></velmora-hosted-library-screen>` : nothing;
    }
  }

  override render() {
    const app = inApp();
    const extra = screens.extra;
    return html`
      <velmora-impersonation-bar></velmora-impersonation-bar>
      <velmora-relayed-broadcast-bars></velmora-relayed-broadcast-bars>
      <header>
        <sl-tooltip content=${t("Create")}>
          <sl-button class="mark" variant="text" aria-label=${t("Velmora: back to Create")} @click=${() => this.#switchTo("record")}>
            <img src="/favicon.svg" alt="" />
          </sl-button>
        </sl-tooltip>
        <nav aria-label=${t("Screens")}>
          ${this.#tab("record", fixedScreenTitle("record"))} ${this.#tab("publish", fixedScreenTitle("publish"))}
          ${libraryTabShown() ? this.#tab("library", fixedScreenTitle("library")) : nothing}
          ${extra ? this.#tab(extra, extraTitle(extra)) : nothing}
        </nav>
        <div class="end">
          <velmora-update-notice></velmora-update-notice>
          ${app
            ? nothing
            : html`<sl-button class="get-app" size="small" @click=${() => void this.getAppDialog?.show()}>${t("Get the app")}</sl-button>`}
          <velmora-account-menu></velmora-account-menu>
        </div>
      </header>
      <velmora-settings-dialog></velmora-settings-dialog>
      <velmora-crash-notice></velmora-crash-notice>
      ${app
        ? html`<velmora-join-dialog></velmora-join-dialog><velmora-keychain-notice></velmora-keychain-notice>`
        : html`<velmora-get-app-dialog></velmora-get-app-dialog>`}
      <velmora-sign-in-dialog></velmora-sign-in-dialog>
      <velmora-upload-policy-dialog></velmora-upload-policy-dialog>
      <velmora-sync-trouble-dialog></velmora-sync-trouble-dialog>
      <velmora-countdown-overlay></velmora-countdown-overlay>
      <main>${this.#screen()}</main>
      <velmora-export-dialog></velmora-export-dialog>
      <velmora-add-to-library-dialog></velmora-add-to-library-dialog>
      <velmora-update-lock></velmora-update-lock>
    `;
  }
}

function extraTitle(view: "account" | "org" | "admin"): string {
  if (view === "account") return t("Account");
  if (view === "admin") return t("Owner");
  const org = accountStore.me?.orgs.find((candidate) => candidate.id === screens.orgId);
  return org ? org.name : t("Organization");
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-main-root": MainRoot;
  }
}
