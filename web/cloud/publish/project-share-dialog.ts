import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/progress-bar/progress-bar.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import type SlCheckbox from "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlSelect from "@shoelace-style/shoelace/dist/components/select/select.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { websiteOrigin } from "../../base/site";
import { isScene, sceneLength, stepById } from "../../editing/project/items";
import { reachableSteps } from "../../editing/project/flow/walks";
import type { Project } from "../../editing/project/model";
import { sharedLinkWarnings } from "../../editing/project/problems";
import { t } from "../../i18n/index";
import { formatBytes } from "../../library/free-space";
import { accountStore } from "../account-store";
import { errorText } from "../errors";
import { SignInDialog } from "../sign-in-dialog";
import { embedCode, embedSitesLine } from "../share/embed";
import { linkCalls, type LinkRecord } from "../share/links";
import "../share/qr-panel";
import type { QrDialog } from "../share/qr-panel";
import { storageChoices } from "../share/share-dialog";
import "../share/who-can-watch-dialog";
import type { WhoCanWatchDialog } from "../share/who-can-watch-dialog";
import { syncSpaces } from "../sync/spaces";
import { bakeProject } from "./bake";
import "./comments-dialog";
import type { CommentsDialog } from "./comments-dialog";
import { projectLinkFor, shareEstimate } from "./identity";
import { linkStore } from "./link-store";
import { publishProjectLink, type PublishProgress, type PublishResult } from "./publish-link";

// "Share a link" for a project: the account's state, where to store it, what it costs, the bake
// and upload with their progress, and the link once made or updated.

const pieces = (n: number) => (n === 1 ? t("{n} piece", [1]) : t("{n} pieces", [n]));

/** The progress line of a publish. */
export function progressText(p: PublishProgress): string {
  switch (p.step) {
    case "baking":
      return p.stage;
    case "checking":
      return t("Checking what's uploaded already");
    case "publishing":
      return t("Publishing");
    case "uploading": {
      const one = p.files === 1;
      const [sent, total] = [formatBytes(p.sent), formatBytes(p.total)];
      if (p.sent > 0 && p.sent < p.total)
        return one ? t("Uploading {done} of {files} piece: {sentSize} of {totalSize}", [p.done, p.files, sent, total]) : t("Uploading {done} of {files} pieces: {sentSize} of {totalSize}", [p.done, p.files, sent, total]);
      return one ? t("Uploading {done} of {files} piece: {totalSize}", [p.done, p.files, total]) : t("Uploading {done} of {files} pieces: {totalSize}", [p.done, p.files, total]);
    }
  }
}

/** The scenes a viewer can reach, with their lengths in seconds. */
export function reachableScenes(project: Project): { id: string; duration: number }[] {
  const ids = stepById(project, project.flow.start) ? reachableSteps(project, project.flow.start) : [];
  return ids.map((id) => stepById(project, id)).filter(isScene).map((s) => ({ id: s.id, duration: sceneLength(s) / 1e6 }));
}

@customElement("velmora-project-share-dialog")
export class ProjectShareDialog extends Tracking(LitElement) {
  static override styles = css`
    .body {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-medium);
    }
    p {
      margin: 0;
    }
    ul {
      margin: 0;
      padding-inline-start: 1.2em;
    }
    .note {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    .error {
      color: var(--sl-color-danger-700);
    }
    .link-row {
      display: flex;
      gap: var(--sl-spacing-x-small);
    }
    .link-row sl-input {
      flex: 1;
    }
    .group {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-2x-small);
    }
    .head {
      display: flex;
      align-items: center;
      gap: var(--sl-spacing-small);
    }
  `;

  @query("sl-dialog") private dialog!: SlDialog;
  @query("velmora-qr-dialog") private qrDialog!: QrDialog;
  @query("velmora-who-can-watch-dialog") private whoCanWatch!: WhoCanWatchDialog;
  @query("velmora-comments-dialog") private commentsDialog!: CommentsDialog;
  @state() private project: Project | null = null;
  @state() private existing: LinkRecord | null = null;
  @state() private space = "";
  @state() private agreed = false;
  @state() private running = false;
  @state() private line = "";
  @state() private fraction = 0;
  @state() private failure = "";
  @state() private result: PublishResult | null = null;
  @state() private copied = "";
  #controller: AbortController | null = null;

  /** Shows the dialog for `project`; `existing` is its live link when the caller knows it. */
  async open(project: Project, existing?: LinkRecord | null): Promise<void> {
    this.#controller?.abort();
    Object.assign(this, { project, existing: existing ?? null, agreed: false, running: false, line: "", fraction: 0, failure: "", result: null, copied: "" });
    const choices = accountStore.me ? storageChoices(accountStore.me) : [];
    const preferred = syncSpaces.defaultSpace();
    this.space = choices.find((c) => c.id === preferred)?.id ?? choices[0]?.id ?? "";
    await this.updateComplete;
    await this.dialog.show();
    void accountStore.refreshIfStale();
    if (existing === undefined && accountStore.signedIn) this.existing = await projectLinkFor(project.id).catch(() => null);
  }

  async #share(): Promise<void> {
    const project = this.project;
    if (!project) return;
    const controller = new AbortController();
    this.#controller = controller;
    Object.assign(this, { running: true, failure: "", line: t("Getting ready"), fraction: 0 });
    try {
      if (accountStore.mustAgree) await accountStore.agreeToPolicy();
      const result = await publishProjectLink(project, {
        ...(this.space ? { orgId: this.space } : {}),
        signal: controller.signal,
        bake: bakeProject,
        onProgress: (p) => {
          this.line = progressText(p);
          if (p.step === "baking") this.fraction = p.fraction;
          else if (p.step === "uploading") this.fraction = p.total > 0 ? p.sent / p.total : 1;
        },
      });
      if (this.#controller !== controller) return;
      this.result = result;
      this.existing = result.link;
      await syncSpaces.choose(this.space);
      void linkStore.load();
      void accountStore.refresh();
    } catch (error) {
      if (this.#controller !== controller) return;
      this.failure = controller.signal.aborted ? t("Stopped. Nothing was published.") : (accountStore.uploadRefusal(error) ?? errorText(error));
    } finally {
      if (this.#controller === controller) this.#controller = null;
      this.running = false;
    }
  }

  /** The link as the done page shows it, after a change made in one of its dialogs. */
  #changed(token: string, fields: Partial<LinkRecord>): void {
    const result = this.result;
    if (!result || result.link.token !== token) return;
    this.result = { ...result, link: { ...result.link, ...fields } };
    linkStore.update(token, fields);
  }

  async #changeAccess(link: LinkRecord): Promise<void> {
    await this.whoCanWatch.show(link);
    try {
      const record = await linkCalls.access(link.token);
      this.#changed(link.token, { access: record.access });
    } catch {
      // The line keeps what it said; the dialog showed the failure.
    }
  }

  async #copy(what: string, text: string): Promise<void> {
    try {
      await navigator.clipboard.writeText(text);
      this.copied = what;
    } catch {
      this.copied = "";
    }
  }

  #renderState() {
    const me = accountStore.me;
    const close = html`<sl-button slot="footer" @click=${() => void this.dialog.hide()}>${t("Close")}</sl-button>`;
    if (accountStore.status === "offline") return html`<p>${t("You're offline. Sharing needs a connection to Velmora's servers.")}</p>${close}`;
    if (!me)
      return html`<p>${t("Sign in to share links. Links need a Velmora account and storage.")}</p>
        <sl-button
          slot="footer"
          variant="primary"
          @click=${() => {
            void this.dialog.hide();
            SignInDialog.open("signUp", undefined, t("Sign up to share links."));
          }}
          >${t("Sign up or sign in")}</sl-button
        >`;
    if (accountStore.unconfirmed) return html`<p>${t("Confirm your email first. Enter the code we sent you on the Account screen.")}</p>${close}`;
    if (accountStore.sharingOff) return html`<p>${t("{SHARING_OFF} The project still plays in the app.", [t("Your organization has turned off sharing from Velmora.")])}</p>${close}`;
    if (storageChoices(me).length === 0) return html`<p>${t("Sharing needs storage for the video, either your own or your organization's.")}</p>${close}`;
    return undefined;
  }

  #renderForm(project: Project) {
    const me = accountStore.me!;
    const estimate = shareEstimate(project, reachableScenes(project));
    const size = formatBytes(estimate.bytes);
    const cost = this.existing
      ? t("Only scenes that changed since the last update are processed and uploaded again (all {estimate.scenes} total about {size(estimate.bytes)}). Viewers partway through finish the version they started.", [estimate.scenes, size])
      : estimate.scenes === 1
        ? t("The scene is prepared on this computer at 720p and 360p, then uploaded (about {size(estimate.bytes)}).", [size])
        : t("The {estimate.scenes} scenes viewers can reach are prepared on this computer at 720p and 360p, then uploaded (about {size(estimate.bytes)}).", [estimate.scenes, size]);
    const warnings = sharedLinkWarnings(project);
    const mustAgree = accountStore.mustAgree;
    return html`<div class="body">
        <sl-select label=${t("Store in")} .value=${this.space} ?disabled=${this.running} @sl-change=${(e: Event) => (this.space = String((e.target as SlSelect).value))}>
          ${storageChoices(me).map((c) => html`<sl-option value=${c.id}>${c.label}</sl-option>`)}
        </sl-select>
        <p>${cost}</p>
        ${warnings.length ? html`<strong>${t("Worth a look")}</strong><ul>${warnings.map((w) => html`<li>${w.message}</li>`)}</ul>` : nothing}
        ${mustAgree
          ? html`<sl-checkbox ?checked=${this.agreed} ?disabled=${this.running} @sl-change=${(e: Event) => (this.agreed = (e.target as SlCheckbox).checked)}
              >${t("I agree to the acceptable use policy")}
              (<a href=${new URL("/acceptable-use", websiteOrigin).href} target="_blank" rel="noopener">${t("acceptable use policy")}</a>)</sl-checkbox
            >`
          : nothing}
        ${this.running
          ? html`<div role="status"><sl-progress-bar value=${Math.round(this.fraction * 100)}></sl-progress-bar><span>${this.line}</span></div>`
          : nothing}
        ${this.failure ? html`<p class="error" role="alert">${this.failure}</p>` : nothing}
      </div>
      <sl-button slot="footer" @click=${() => (this.running ? this.#controller?.abort() : void this.dialog.hide())}>${this.running ? t("Stop") : t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="primary" ?disabled=${this.running || (mustAgree && !this.agreed)} ?loading=${this.running} @click=${() => void this.#share()}
        >${this.existing ? t("Update link") : t("Share link")}</sl-button
      >`;
  }

  #renderDone(result: PublishResult, project: Project) {
    const link = result.link;
    const { width, height } = project.settings;
    return html`<div class="body">
        <p>${t("Anyone with this link can play the project, without an account:")}</p>
        <div class="link-row">
          <sl-input class="link" readonly .value=${link.url}></sl-input>
          <sl-button @click=${() => void this.#copy("link", link.url)}>${this.copied === "link" ? t("Copied") : t("Copy link")}</sl-button>
        </div>
        <div>
          <sl-button size="small" @click=${() => void this.qrDialog.show(link.url, link.title ?? project.name)}>${t("QR code")}</sl-button>
          <sl-button size="small" @click=${() => void this.#copy("embed", embedCode(link.url, link.title, { width, height }))}
            >${this.copied === "embed" ? t("Copied embed code") : t("Copy embed code")}</sl-button
          >
        </div>
        <p>${result.uploaded.files ? t("Uploaded {pieces(shared.uploaded.files)} ({size(shared.uploaded.bytes)}).", [pieces(result.uploaded.files), formatBytes(result.uploaded.bytes)]) : t("Nothing new to upload.")}</p>
        ${result.reused.files ? html`<p class="note">${t("{pieces(shared.reused.files)} hadn't changed since the last time.", [pieces(result.reused.files)])}</p>` : nothing}
        ${result.updated
          ? html`<p>${t("The link now shows version {shared.link.revision}. Viewers partway through finish the version they started.", [link.revision ?? 1])}</p>`
          : nothing}
        ${result.warnings.length ? html`<ul>${result.warnings.map((w) => html`<li class="note">${w}</li>`)}</ul>` : nothing}
        <div class="group">
          <div class="head">
            <strong>${t("Who can watch")}</strong>
            <sl-button size="small" class="change-access" @click=${() => void this.#changeAccess(link)}>${t("Change")}</sl-button>
          </div>
          <span>${link.access === "invited" ? t("Only people you invite can watch.") : t("Anyone with the link can watch.")}</span>
          <span class="note">${embedSitesLine(Array.isArray(link.embedSites) ? link.embedSites : [])}</span>
        </div>
        <div class="group">
          <div class="head">
            <sl-button size="small" class="comments" @click=${() => void this.commentsDialog.open(link, { onChange: (fields) => this.#changed(link.token, fields) })}
              >${link.commentsOn ? t("Comments") : t("Share for review")}</sl-button
            >
          </div>
          <span>${link.commentsOn ? t("Anyone with the link can comment.") : t("Comments are off.")}</span>
        </div>
        <p class="note">${t("You can turn off the link any time on the Account screen, under Files and links.")}</p>
      </div>
      <sl-button slot="footer" variant="primary" @click=${() => void this.dialog.hide()}>${t("Done")}</sl-button>`;
  }

  override render() {
    const project = this.project;
    const result = this.result;
    const body = !project ? nothing : result ? this.#renderDone(result, project) : (this.#renderState() ?? this.#renderForm(project));
    return html`<sl-dialog
        label=${result ? (result.updated ? t("Updated") : t("Shared")) : t("Share a link")}
        @sl-request-close=${(e: Event) => {
          if (e.target === e.currentTarget && this.running) e.preventDefault();
        }}
      >
        ${body}
      </sl-dialog>
      <velmora-qr-dialog></velmora-qr-dialog>
      <velmora-who-can-watch-dialog></velmora-who-can-watch-dialog>
      <velmora-comments-dialog></velmora-comments-dialog>`;
  }
}

/** Opens the project's share dialog, made on first use. */
export async function openProjectShareDialog(project: Project, existing?: LinkRecord | null): Promise<void> {
  let dialog = document.querySelector("velmora-project-share-dialog");
  if (!dialog) {
    dialog = document.createElement("velmora-project-share-dialog");
    document.body.append(dialog);
  }
  await dialog.open(project, existing);
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-project-share-dialog": ProjectShareDialog;
  }
}
