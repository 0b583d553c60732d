import "@shoelace-style/shoelace/dist/components/spinner/spinner.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { websiteOrigin } from "../../base/site";
import { t } from "../../i18n/index";
import { markup } from "../../i18n/markup";
import { CloudError } from "../errors";
import "./access-gate";
import { getLink, linkPath, requestPass, storePass, storedPass, type LinkRecord } from "./api";
import "./comments";
import "./player";
import type { ViewerPlayer } from "./player";
import "./report-dialog";
import { viewerId } from "./answer-queue";
import type { ProjectManifest } from "./playable-project";
import { deviceClass, withPass, type VideoManifest } from "./rules";
import { ViewingReporter } from "./stats";
import { addRobotsTag } from "../robots-tag";

// The page a share link opens, /s/{token}, and its embeddable twin /e/{token}:
// the link, access for invited-only links, the manifest, and what it holds.

type Phase =
  | { kind: "loading" }
  | { kind: "failed" }
  | { kind: "gate" }
  | { kind: "embed-only" }
  | { kind: "ready"; manifest: VideoManifest };

class Unavailable extends Error {}

function isTopLevel(): boolean {
  try {
    return window.top === window;
  } catch {
    return false;
  }
}

/** The other website this page is embedded on, when it is one. */
function embeddingSite(): string | null {
  try {
    // The frame's parent, where the browser tells it: once an embed-only page has moved itself
    // from /s/ to /e/, the referrer is that /s/ page, not the site around it.
    const parent = location.ancestorOrigins?.[0];
    const origin = parent && parent !== "null" ? parent : document.referrer ? new URL(document.referrer).origin : "";
    return origin && origin !== location.origin ? origin : null;
  } catch {
    return null;
  }
}

function device(): string {
  const touch = navigator.maxTouchPoints > 0 || matchMedia("(pointer: coarse)").matches;
  return deviceClass(Math.min(screen.width, screen.height), touch);
}

@customElement("velmora-share-viewer-page")
export class ShareViewer extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      min-height: 100vh;
      box-sizing: border-box;
    }
    main {
      flex: 1;
      width: min(72rem, 100%);
      margin: 0 auto;
      padding: var(--sl-spacing-large) var(--sl-spacing-medium);
      box-sizing: border-box;
    }
    :host([embedded]) main {
      width: 100%;
      padding: 0;
    }
    h1 {
      margin: 0 0 var(--sl-spacing-medium);
      font-size: var(--sl-font-size-2x-large);
    }
    .center {
      display: flex;
      flex-direction: column;
      align-items: center;
      text-align: center;
      padding-top: 15vh;
    }
    sl-spinner {
      font-size: 3rem;
    }
    footer {
      display: flex;
      justify-content: space-between;
      flex-wrap: wrap;
      gap: var(--sl-spacing-medium);
      padding: var(--sl-spacing-medium);
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    footer a {
      color: inherit;
    }
  `;

  @property() token = "";
  @property({ type: Boolean, reflect: true }) embedded = false;
  @property({ type: Boolean }) preview = false;
  /** Shown inside the Library pages: no header, comments, footer or report; statistics count as "library". */
  @property({ type: Boolean }) inline = false;

  @state() private phase: Phase = { kind: "loading" };
  @state() private link: LinkRecord | undefined;
  @state() private pass: string | null = null;
  /** Whether the project player's code arrived: undefined while it loads. */
  @state() private playerLoaded: boolean | undefined;
  @query("velmora-viewer-player") private player: ViewerPlayer | undefined;
  private reporter: ViewingReporter | undefined;

  override connectedCallback(): void {
    super.connectedCallback();
    if (!this.inline) addRobotsTag();
    void this.load();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.reporter?.close();
    this.reporter = undefined;
  }

  private async askPass(token: string): Promise<string | null> {
    try {
      const answer = await requestPass(token, {});
      return answer?.pass ?? null;
    } catch (error) {
      // A refusal means "not yet": the gate asks who is watching.
      if (error instanceof CloudError && error.status >= 400 && error.status < 500) return null;
      throw error;
    }
  }

  async load(): Promise<void> {
    this.phase = { kind: "loading" };
    try {
      const link = await getLink(this.token);
      if (!link || typeof link.manifestUrl !== "string") throw new Unavailable();
      this.link = link;
      let pass: string | null = null;
      if (link.access === "invited") {
        pass = storedPass(this.token);
        if (!pass) {
          pass = await this.askPass(this.token);
          if (!pass) {
            this.phase = { kind: "gate" };
            return;
          }
          storePass(this.token, pass);
        }
      }
      this.pass = pass;
      if (link.embedOnly && !this.inline) {
        if (isTopLevel()) {
          this.phase = { kind: "embed-only" };
          return;
        }
        if (location.pathname.startsWith("/s/")) {
          location.replace(`/e/${encodeURIComponent(this.token)}${location.search}`);
          return;
        }
      }
      const answer = await fetch(withPass(link.manifestUrl, pass));
      if (!answer.ok) throw new Unavailable();
      const manifest = (await answer.json()) as VideoManifest;
      if (!this.inline) document.title = link.title || t("Shared with Velmora");
      if (manifest?.kind === "video" && manifest.video && typeof manifest.video.key === "string") this.startStatistics(link, manifest);
      const project = manifest as unknown as ProjectManifest;
      if (project?.kind === "project" && project.version === 1 && project.project?.flow) {
        this.startStatistics(link, manifest, project);
        void this.loadProjectPlayer();
      }
      this.phase = { kind: "ready", manifest };
    } catch {
      this.phase = { kind: "failed" };
    }
  }

  /** The project player is large and only projects need it: it arrives on first use. */
  private async loadProjectPlayer(): Promise<void> {
    try {
      await import("./project-page");
      this.playerLoaded = true;
    } catch {
      this.playerLoaded = false;
    }
  }

  private startStatistics(link: LinkRecord, manifest: VideoManifest, project?: ProjectManifest): void {
    if (this.preview || this.reporter) return;
    const keepsAnswers = project !== undefined && project.project.flow.viewer?.keepAnswers !== false;
    this.reporter = new ViewingReporter(this.token, () => {
      const source = this.inline ? "library" : this.embedded ? "embed" : "link";
      const duration = this.player?.duration;
      const common = { revision: link.revision ?? manifest.version, source, site: this.embedded ? embeddingSite() : null, device: device() } as const;
      if (!project) return { ...common, kind: "video", ...(duration !== undefined ? { duration } : {}) };
      const name = project.project.flow.viewer?.askName ? localStorage.getItem("viewer.name." + this.token) : null;
      return { ...common, kind: "project", ...(keepsAnswers ? { viewerId: viewerId(), ...(name ? { name } : {}) } : {}) };
    });
  }

  private renderReady(manifest: VideoManifest) {
    const link = this.link!;
    if (manifest.kind === "video" && manifest.video) {
      return html`${this.embedded || this.inline ? nothing : html`<h1>${link.title || manifest.title || t("Shared with Velmora")}</h1>`}
        <velmora-viewer-player
          .manifest=${manifest}
          token=${this.token}
          .pass=${this.pass}
          mediaBase=${link.mediaBaseUrl}
          ?embedded=${this.embedded}
          .reporter=${this.reporter}
        ></velmora-viewer-player>
        ${link.commentsOn && !this.embedded && !this.inline
          ? html`<velmora-viewer-comments
              token=${this.token}
              .pass=${this.pass}
              .revision=${link.revision}
              .here=${() => this.player?.currentTime ?? 0}
              .seek=${(at: number) => this.player?.seek(at)}
            ></velmora-viewer-comments>`
          : nothing}`;
    }
    if (manifest.kind === "project" && manifest.version === 1) {
      if (this.playerLoaded === undefined) return html`<div class="center"><sl-spinner></sl-spinner></div>`;
      if (!this.playerLoaded) return html`<div class="center"><p>${t("The player didn't load. Check your connection and reload the page.")}</p></div>`;
      return html`${this.embedded || this.inline ? nothing : html`<h1>${link.title || manifest.title || t("A Velmora project")}</h1>`}
        <velmora-viewer-project
          .manifest=${manifest as unknown as ProjectManifest}
          token=${this.token}
          .pass=${this.pass}
          mediaBase=${link.mediaBaseUrl}
          manifestUrl=${link.manifestUrl}
          .revision=${link.revision ?? 0}
          ?embedded=${this.embedded}
          ?preview=${this.preview}
          ?comments=${!!link.commentsOn && !this.embedded && !this.inline}
          .reporter=${this.reporter}
        ></velmora-viewer-project>`;
    }
    return html`<div class="center">
      <h1>${link.title || t("A Velmora project")}</h1>
      <p>${t("This project needs a newer version of Velmora's viewer, which is coming soon.")}</p>
    </div>`;
  }

  private renderMain() {
    switch (this.phase.kind) {
      case "loading":
        return html`<div class="center"><sl-spinner></sl-spinner></div>`;
      case "failed":
        return html`<div class="center">
          <h1>${t("Nothing here")}</h1>
          <p>${t("This link isn't available. It may have been turned off.")}</p>
        </div>`;
      case "gate":
        return html`<velmora-viewer-gate
          token=${this.token}
          heading=${this.link?.title ?? ""}
          @pass=${() => void this.load()}
        ></velmora-viewer-gate>`;
      case "embed-only":
        return html`<div class="center">
          <h1>${this.link?.title || t("Shared with Velmora")}</h1>
          <p>${t("This only plays on the websites its owner chose.")}</p>
        </div>`;
      case "ready":
        return this.renderReady(this.phase.manifest);
    }
  }

  private renderFooter() {
    if (this.phase.kind === "loading" || this.inline) return nothing;
    if (this.phase.kind === "failed") return html`<footer><a href=${websiteOrigin}>Velmora</a></footer>`;
    const made = this.embedded
      ? html`<a href=${websiteOrigin} target="_blank" rel="noopener">${t("Made with Velmora")}</a>`
      : html`<span>${markup`A <a href="${websiteOrigin}">Velmora</a> user shared this.`}</span>`;
    return html`<footer>${made}<velmora-viewer-report address=${linkPath(this.token)}></velmora-viewer-report></footer>`;
  }

  override render() {
    return html`<main>${this.renderMain()}</main>
      ${this.renderFooter()}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-share-viewer-page": ShareViewer;
  }
}
