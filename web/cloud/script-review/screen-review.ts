import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import { html, nothing } from "lit";
import { cloudEnabled } from "../../base/origin";
import { watch } from "../../base/reactive";
import { t } from "../../i18n/index";
import { registerScriptReview, type ScriptReview, type ScriptReviewHost } from "../../speech/script/review-hook";
import { accountStore } from "../account-store";
import { allSeen, commentCounts, seenTime, storeSeenTime } from "./comments";
import { scriptLinks, type ScriptComment, type ScriptLink } from "./links";
import { pollWhileVisible } from "./poll";
import type { ShareScriptDialog } from "./share-script-dialog";
import { plainScript } from "./text";

// The script screen's side of script review: the link of the loaded script,
// its comments and what the writer has seen of them, kept while the script is
// loaded.

// The panel and the dialog load when first wanted, so the main window starts without them.
const loadPanel = () => import("./comments-panel");
const loadDialog = () => import("./share-script-dialog");

const openPollMs = 15_000;
const closedPollMs = 60_000;

class ScreenReview implements ScriptReview {
  link: ScriptLink | null = null;
  comments: ScriptComment[] = [];
  seen = 0;
  panelOpen = false;
  #lookups = 0;
  #stopPolling: (() => void) | undefined;
  readonly #stopWatching: () => void;

  constructor(readonly host: ScriptReviewHost) {
    // A sign-in or sign-out looks the link up again.
    this.#stopWatching = watch(() => accountStore.me?.user.userId ?? null, () => this.loaded());
  }

  dispose(): void {
    this.#stopWatching();
    this.#stopPolling?.();
    this.#lookups++;
  }

  loaded(): void {
    const path = this.host.scriptPath;
    const lookup = ++this.#lookups;
    if (!cloudEnabled || !accountStore.signedIn || !path) {
      this.#setLink(null);
      return;
    }
    scriptLinks.find(path).then(
      (link) => lookup === this.#lookups && this.#setLink(link),
      () => lookup === this.#lookups && this.#setLink(null),
    );
  }

  pathChanged(path: string): void {
    const link = this.link;
    if (!link || link.scriptPath === path) return;
    this.link = { ...link, scriptPath: path };
    void scriptLinks.update(link.token, { scriptPath: path }).catch(() => {});
  }

  #setLink(link: ScriptLink | null): void {
    const same = link?.token === this.link?.token;
    this.link = link;
    if (!same) {
      this.comments = [];
      this.seen = link ? seenTime(link.token) : 0;
      this.#poll();
      if (link) void this.reload();
      else this.panelOpen = false;
    }
    this.host.requestUpdate();
  }

  #poll(): void {
    this.#stopPolling?.();
    this.#stopPolling = this.link ? pollWhileVisible(() => this.reload(), this.panelOpen ? openPollMs : closedPollMs) : undefined;
  }

  /** Reloads the comments; an answer for a link that has changed since is dropped. */
  reload = async (): Promise<void> => {
    const token = this.link?.token;
    if (!token) return;
    const comments = await scriptLinks.comments(token);
    if (this.link?.token !== token) return;
    this.comments = comments;
    if (this.panelOpen) this.#markSeen();
    this.host.requestUpdate();
  };

  #markSeen(): void {
    const token = this.link?.token;
    if (!token) return;
    this.seen = allSeen(this.seen, this.comments);
    storeSeenTime(token, this.seen);
  }

  #togglePanel(): void {
    if (!this.panelOpen) void loadPanel();
    this.panelOpen = !this.panelOpen;
    if (this.panelOpen) {
      this.#markSeen();
      void this.reload().catch(() => {});
    }
    this.#poll();
    this.host.requestUpdate();
  }

  async #openShare(dialog: ShareScriptDialog | null): Promise<void> {
    const path = this.host.scriptPath;
    if (!dialog || !path) return;
    await loadDialog();
    await customElements.whenDefined("velmora-share-script-dialog");
    const text = this.host.markdown();
    await dialog.open({ path, title: this.host.scriptName, text, plainText: plainScript(text).text });
  }

  header() {
    if (!cloudEnabled || !this.host.scriptPath) return nothing;
    const link = this.link;
    const counts = commentCounts(this.comments, this.seen);
    return html`${link
        ? html`<sl-button size="small" class="comments-button" variant=${counts.unseen ? "primary" : "default"} @click=${() => this.#togglePanel()}>
            <sl-icon slot="prefix" name="chat-left-text"></sl-icon>${t("Comments")}
            ${counts.open > counts.unseen ? html`<span class="count">${counts.open}<span class="visually-hidden">${t(" open")}</span></span>` : nothing}
            ${counts.unseen ? html`<span class="count new">${t("{unseen} new", [counts.unseen])}</span>` : nothing}
          </sl-button>`
        : nothing}
      <sl-button size="small" class="share-script" @click=${(e: Event) => void this.#openShare((e.currentTarget as Element).nextElementSibling as ShareScriptDialog)}
        ><sl-icon slot="prefix" name="share"></sl-icon>${t("Share")}</sl-button
      ><velmora-share-script-dialog
        .link=${link}
        .commentCount=${this.comments.length}
        .onlink=${(next: ScriptLink | null) => this.#setLink(next)}
      ></velmora-share-script-dialog>`;
  }

  panel() {
    const link = this.link;
    if (!link || !this.panelOpen) return nothing;
    return html`<velmora-comments-panel
      .token=${link.token}
      .comments=${this.comments}
      .onquote=${(quote: string, near: number) => this.host.selectQuote(quote, near)}
      .onchanged=${() => this.reload().catch(() => {})}
      .ondismiss=${() => this.#togglePanel()}
    ></velmora-comments-panel>`;
  }
}

registerScriptReview((host) => new ScreenReview(host));
