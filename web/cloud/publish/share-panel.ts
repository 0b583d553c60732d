import "@shoelace-style/shoelace/dist/components/button/button.js";
import { LitElement, css, html, nothing, type PropertyValues } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { keyed } from "lit/directives/keyed.js";
import { canRenderHere, canShareFiles, downloadUrl, featureAvailable, inApp, isDesktopApp, isPhoneApp, notHereText } from "../../base/platform";
import { Tracking } from "../../base/reactive";
import { screens } from "../../base/screens";
import { openExternal } from "../../base/site";
import { t } from "../../i18n/index";
import { library } from "../../library/library";
import { baseName, isRenderPath, mediaKind, parentPath } from "../../library/paths";
import { captionsPath } from "../../library/side-files";
import { libraryTree } from "../../library/tree/library-tree";
import { allItems } from "../../library/tree/types";
import { accountStore } from "../account-store";
import "../library/share-library-way";
import { linkSideFile } from "../share/link-side-file";
import { openShareDialog } from "../share/open-share-dialog";
import { when } from "../viewer/comments";
import { desktopExtras, downloadNote, fileNotes, inPanelOrder, shareActions, wayIntro, wayTitle, type Platform, type ShareAction } from "./share-actions";

// A library file's share panel: what the file is (a preview, its folder and date, a way back to
// editing it), a word when it can't go out as it is or lacks captions, then each way it can go
// out, with what that way does. The export dialog carries the ways out.

const platform = (): Platform => (isPhoneApp() ? "mobile" : inApp() ? "desktop" : "web");

interface FileFacts {
  path: string;
  take: boolean;
  link: { url: string; token: string } | null;
  hasCaptions: boolean;
  modifiedMs: number | null;
  preview: { url: string; revoke(): void } | null;
}

async function modifiedAt(path: string): Promise<number | null> {
  const lib = library();
  if (lib.stat) return (await lib.stat(path).catch(() => null))?.modifiedMs ?? null;
  const entries = await lib.list(parentPath(path)).catch(() => []);
  return entries.find((e) => e.path === path)?.modifiedMs ?? null;
}

@customElement("velmora-share-panel")
export class SharePanel extends Tracking(LitElement) {
  static override styles = css`
    :host { display: block; }
    h2 { margin: var(--sl-spacing-small) 0; font-size: var(--sl-font-size-x-large); }
    h3 { margin: var(--sl-spacing-large) 0 var(--sl-spacing-2x-small); font-size: var(--sl-font-size-large); }
    p { margin: var(--sl-spacing-2x-small) 0; max-width: 48rem; }
    .note { color: var(--sl-color-neutral-600); }
    .warn { color: var(--sl-color-warning-700); margin-top: var(--sl-spacing-small); }
    .meta { color: var(--sl-color-neutral-600); font-size: var(--sl-font-size-small); }
    .file { display: flex; flex-wrap: wrap; align-items: flex-start; gap: var(--sl-spacing-medium); }
    .preview { max-width: 16rem; max-height: 9rem; border-radius: var(--sl-border-radius-medium); background: var(--sl-color-neutral-100); }
    audio.preview { width: 16rem; }
    .about { display: flex; flex-direction: column; gap: var(--sl-spacing-x-small); align-items: flex-start; }
    .ways { display: flex; flex-wrap: wrap; gap: var(--sl-spacing-x-small); margin-top: var(--sl-spacing-x-small); }
    ul { margin: var(--sl-spacing-2x-small) 0; }
  `;

  @property() path = "";
  /** The project this file was exported from, when the Publish panel of that project sent it. */
  @property() project: string | undefined;
  @state() private facts: FileFacts | null = null;
  #loading = 0;

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.facts?.preview?.revoke();
    this.facts = null;
  }

  override connectedCallback(): void {
    super.connectedCallback();
    // Back on the screen after leaving it: the preview's address was let go.
    if (this.hasUpdated && this.path && !this.facts) void this.load();
  }

  protected override willUpdate(changed: PropertyValues): void {
    if (changed.has("path") && this.isConnected) void this.load();
  }

  /** What the panel shows of the file; a file gone since it was handed over leaves for the start page. */
  private async load(): Promise<void> {
    const path = this.path;
    const ticket = ++this.#loading;
    const lib = library();
    const there = await lib.exists(path).catch(() => false);
    if (ticket !== this.#loading) return;
    if (!there) {
      if (screens.publishing?.path === path) screens.publishing = null;
      return;
    }
    screens.exporter?.preload(path);
    const kind = mediaKind(path);
    const [link, hasCaptions, modifiedMs, preview] = await Promise.all([
      linkSideFile(path).catch(() => null),
      kind === "video" || kind === "audio" ? lib.exists(captionsPath(path)).catch(() => false) : Promise.resolve(false),
      modifiedAt(path),
      kind ? lib.mediaUrl(path).catch(() => null) : Promise.resolve(null),
    ]);
    if (ticket !== this.#loading || !this.isConnected) return void preview?.revoke();
    const take = !kind && allItems(libraryTree.media).some((i) => i.path === path && i.kind === "take");
    this.facts?.preview?.revoke();
    this.facts = { path, take, link, hasCaptions, modifiedMs, preview };
  }

  private perform(action: ShareAction): void {
    const exporter = screens.exporter;
    if (exporter) return exporter.perform(this.path, JSON.stringify(action));
    if (action.kind === "link") void openShareDialog(this.path);
  }

  /** The recorder's editor for a recording; the project for a video exported from one. */
  private async edit(): Promise<void> {
    const project = this.project;
    if (project) {
      const { openProject } = await import("../../editing/project-editor");
      if (await openProject(project)) screens.showProject();
      return;
    }
    const path = this.path;
    await screens.leave(() => {
      screens.picked = { kind: "media", path };
      screens.mainView = "record";
    });
  }

  private async getApp(): Promise<void> {
    await openExternal(await downloadUrl());
  }

  override render() {
    const facts = this.facts?.path === this.path ? this.facts : null;
    const path = this.path;
    const kind = mediaKind(path);
    const where = platform();
    const render = isRenderPath(path) || this.project !== undefined;
    return html`<sl-button size="small" @click=${() => (screens.publishing = null)}>${t("Back")}</sl-button>
      <h2>${baseName(path)}</h2>
      <div class="file">
        ${this.preview(facts)}
        <div class="about">
          <span class="meta">${parentPath(path)}${facts?.modifiedMs ? ` · ${when(facts.modifiedMs)}` : ""}</span>
          <sl-button size="small" class="edit" @click=${() => void this.edit()}>${t("Edit in Create")}</sl-button>
        </div>
      </div>
      ${facts ? fileNotes(facts.take ? "take" : kind, { render, hasCaptions: facts.hasCaptions }).map((n) => html`<p class="warn">${n}</p>`) : nothing}
      ${facts && kind ? this.ways(facts, where) : nothing}`;
  }

  private preview(facts: FileFacts | null) {
    const url = facts?.preview?.url;
    if (!url) return nothing;
    const kind = mediaKind(this.path);
    if (kind === "image") return html`<img class="preview" src=${url} alt=${baseName(this.path)} />`;
    if (kind === "audio") return html`<audio class="preview" src=${url} controls preload="metadata"></audio>`;
    // A fragment just past the start makes the first frame show instead of a blank box.
    return html`<video class="preview" src=${`${url}#t=0.001`} controls preload="metadata" muted></video>`;
  }

  /** "Velmora Library", after sharing by link, for videos and sounds of members of an organization with one. */
  private libraryWay(facts: FileFacts) {
    const kind = mediaKind(this.path);
    const org = accountStore.signedIn ? accountStore.me?.orgs.find((o) => o.library && o.active && o.role !== "viewer") : undefined;
    if (!org || (kind !== "video" && kind !== "audio")) return nothing;
    return keyed(this.path, html`<velmora-share-library-way path=${this.path} .linkToken=${facts.link?.token ?? null}></velmora-share-library-way>`);
  }

  private ways(facts: FileFacts, where: Platform) {
    const kind = mediaKind(this.path)!;
    // A finished video streams through the live area, which offers itself when it loads.
    const canStream = featureAvailable("liveVideo") && screens.streamer !== null;
    const groups = inPanelOrder(
      shareActions(this.path, where, {
        hasCaptions: facts.hasCaptions,
        canStream,
        shareMenu: isDesktopApp() ? { available: false, note: t("This computer has no share menu. Use Show in folder… and send the file from there.") } : { available: true },
        post: true,
        link: facts.link?.url ?? null,
        canShareFiles: canShareFiles(),
      }),
    );
    // Where a video can't stream here, its Stream way still says why.
    if (kind === "video" && !canStream) groups.push({ id: "live", name: t("Stream"), options: [] });
    const extras = where === "web" ? desktopExtras(this.path, facts.hasCaptions) : [];
    const download = where === "web" ? downloadNote(this.path, canRenderHere()) : null;
    return html`${groups.map(
        (g) => html`${g.id === "save" ? this.libraryWay(facts) : nothing}<section class=${`way ${g.id}`}>
          <h3>${wayTitle(g.id, where)}</h3>
          <p class="note">${wayIntro(g.id, where, kind, accountStore.sharingOff)}</p>
          ${g.id === "live" && !canStream ? html`<p class="meta">${notHereText("liveVideo")}</p>` : nothing}
          ${g.id === "save" && download ? html`<p class="meta">${download}</p>` : nothing}
          <div class="ways" role="group" aria-label=${g.name}>
            ${g.options.map((o) => html`<sl-button ?disabled=${!o.available} title=${o.note ?? ""} @click=${() => this.perform(o.action)}>${o.label}</sl-button>`)}
          </div>
          ${g.options.filter((o) => !o.available && o.note).map((o) => html`<p class="meta">${o.label}: ${o.note}</p>`)}
          ${g.id === "live" ? this.streamOthers() : nothing}
        </section>`,
      )}
      ${extras.length
        ? html`<h3>${t("In the desktop app")}</h3>
            <ul>
              ${extras.map((line) => html`<li>${line}</li>`)}
            </ul>
            <sl-button size="small" @click=${() => void this.getApp()}>${t("Get the app…")}</sl-button>`
        : nothing}`;
  }

  /** Going live with the camera or the screen happens in Create; scheduled videos are listed on the start page. */
  private streamOthers() {
    return html`<p class="note">${t("To go live from the camera or the screen, start recording in Create and turn on Go live there.")}</p>
      <div class="ways">
        <sl-button size="small" @click=${() => (screens.mainView = "record")}>${t("Go to Create")}</sl-button>
        ${accountStore.signedIn ? html`<sl-button size="small" @click=${() => (screens.publishing = null)}>${t("Upcoming streams")}</sl-button>` : nothing}
      </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-share-panel": SharePanel;
  }
}
