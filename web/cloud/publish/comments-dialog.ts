import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { errorText } from "../errors";
import { commentThreads, placeLabel, type CommentThread } from "../share/comments";
import { linkCalls, type LinkComment, type LinkRecord } from "../share/links";
import { shownTitle } from "./link-store";

// "Comments" of a link for its owner: the two switches, open threads with replies, resolving,
// reopening and deleting.

@customElement("velmora-comments-dialog")
export class CommentsDialog extends LitElement {
  static override styles = css`
    .note { color: var(--sl-color-neutral-600); font-size: var(--sl-font-size-small); }
    .error { color: var(--sl-color-danger-700); }
    article { border-top: 1px solid var(--sl-color-neutral-200); padding: var(--sl-spacing-small) 0; }
    .reply { margin-left: var(--sl-spacing-large); }
    .actions { display: flex; gap: var(--sl-spacing-x-small); }
  `;

  @query("sl-dialog") private dialog!: SlDialog;
  @state() private link: LinkRecord | null = null;
  @state() private comments: LinkComment[] = [];
  @state() private failure = "";
  @state() private showResolved = false;
  @state() private replyTo: string | null = null;
  @state() private replyText = "";
  @state() private deleting: string | null = null;
  private changed: ((fields: Partial<LinkRecord>) => void) | undefined;

  async open(link: LinkRecord, options: { onChange?: (fields: Partial<LinkRecord>) => void } = {}): Promise<void> {
    this.link = link;
    this.changed = options.onChange;
    Object.assign(this, { comments: [], failure: "", showResolved: false, replyTo: null, deleting: null });
    await this.updateComplete;
    void this.dialog.show();
    await this.load();
  }

  private async load() {
    try {
      this.comments = (await linkCalls.comments(this.link!.token)).comments;
    } catch (err) {
      this.failure = errorText(err);
    }
  }

  private async act(work: () => Promise<unknown>) {
    this.failure = "";
    try {
      await work();
      await this.load();
    } catch (err) {
      this.failure = errorText(err);
    }
  }

  private async setting(field: "commentsOn" | "emailComments", value: boolean) {
    await this.act(async () => {
      const saved = await linkCalls.commentSettings(this.link!.token, { [field]: value });
      this.link = { ...this.link!, ...saved };
      this.changed?.(saved);
    });
  }

  override render() {
    const link = this.link;
    const threads = commentThreads(this.comments);
    const open = threads.filter((th) => !th.comment.resolvedAt);
    const resolved = threads.filter((th) => th.comment.resolvedAt);
    return html`<sl-dialog label=${link ? t("Comments: {title}", [shownTitle(link)]) : ""}>
      ${link
        ? html`<sl-switch ?checked=${link.commentsOn} @sl-change=${(e: Event) => this.setting("commentsOn", (e.target as HTMLInputElement).checked)}>${t("Anyone with the link can comment")}</sl-switch>
            <sl-switch ?checked=${link.emailComments} @sl-change=${(e: Event) => this.setting("emailComments", (e.target as HTMLInputElement).checked)}>${t("Email me new comments")}</sl-switch>
            <p class="note">
              ${link.commentsOn
                ? t("Comments appear under the player on the link's page, with each commenter's name and the moment or step they're about. Resolving a comment hides it from viewers.")
                : t("Turn on comments to share this for review. Anyone with the link can comment on a moment in the video or on a step.")}
            </p>`
        : nothing}
      ${this.failure ? html`<p class="error">${this.failure}</p>` : nothing}
      <h3>${t("Open comments")}</h3>
      ${open.length ? open.map((th) => this.thread(th, false)) : html`<p class="note">${threads.length ? t("No open comments.") : t("No comments yet.")}</p>`}
      ${resolved.length
        ? html`<sl-button variant="text" @click=${() => (this.showResolved = !this.showResolved)}>${t("Resolved ({n})", [resolved.length])}</sl-button>
            ${this.showResolved ? resolved.map((th) => this.thread(th, true)) : nothing}`
        : nothing}
      <sl-dialog label=${t("Delete this comment and its replies?")} ?open=${this.deleting !== null} @sl-request-close=${(e: Event) => { e.stopPropagation(); this.deleting = null; }}>
        <sl-button slot="footer" @click=${() => (this.deleting = null)}>${t("Keep")}</sl-button>
        <sl-button slot="footer" variant="danger" @click=${() => { const id = this.deleting!; this.deleting = null; void this.act(() => linkCalls.deleteComment(link!.token, id)); }}>${t("Delete")}</sl-button>
      </sl-dialog>
      <sl-button slot="footer" variant="primary" @click=${() => this.dialog.hide()}>${t("Done")}</sl-button>
    </sl-dialog>`;
  }

  private thread(th: CommentThread, resolved: boolean) {
    const token = this.link!.token;
    const one = (c: LinkComment, reply: boolean) => html`<div class=${reply ? "reply" : ""}>
      <div class="note">${reply ? nothing : html`${placeLabel(c)} · `}${c.byOwner ? t("You") : c.name}</div>
      <div>${c.text}</div>
    </div>`;
    return html`<article>
      ${one(th.comment, false)} ${th.replies.map((r) => one(r, true))}
      ${this.replyTo === th.comment.id
        ? html`<sl-textarea rows="2" .value=${this.replyText} @sl-input=${(e: Event) => (this.replyText = (e.target as HTMLTextAreaElement).value)}></sl-textarea>
            <sl-button size="small" variant="primary" ?disabled=${!this.replyText.trim()}
              @click=${() => this.act(async () => { await linkCalls.postComment(token, { parentId: th.comment.id, text: this.replyText.trim() }); this.replyTo = null; this.replyText = ""; })}>${t("Reply")}</sl-button>`
        : nothing}
      <div class="actions">
        ${resolved
          ? html`<sl-button size="small" @click=${() => this.act(() => linkCalls.resolve(token, th.comment.id, false))}>${t("Reopen")}</sl-button>`
          : html`<sl-button size="small" @click=${() => (this.replyTo = th.comment.id)}>${t("Reply")}</sl-button>
              <sl-button size="small" @click=${() => this.act(() => linkCalls.resolve(token, th.comment.id, true))}>${t("Resolve")}</sl-button>`}
        <sl-button size="small" variant="danger" outline @click=${() => (this.deleting = th.comment.id)}>${t("Delete")}</sl-button>
      </div>
    </article>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-comments-dialog": CommentsDialog;
  }
}
