import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import { css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { CallPart } from "../account/call-part";
import { accountStyles } from "../account/styles";
import "./confirm-dialog";
import type { LibraryConfirm } from "./confirm-dialog";
import { libraryApi, type LibraryComment } from "./library-api";
import { agoText } from "./library-format";
import "./report-dialog";
import type { LibraryReportDialog } from "./report-dialog";

// The comments under a Library video: threads one reply deep, a form to add one or reply, and
// for admins hiding and deleting.

/** Top-level comments in order, each with its replies in order. */
export function threads(comments: readonly LibraryComment[]): { comment: LibraryComment; replies: LibraryComment[] }[] {
  const tops = comments.filter((c) => c.parentId === null || !comments.some((p) => p.id === c.parentId));
  return tops.map((comment) => ({ comment, replies: comments.filter((c) => c.parentId === comment.id) }));
}

@customElement("velmora-library-comments")
export class LibraryComments extends CallPart {
  static override styles = [
    accountStyles,
    css`
      .comment {
        display: flex;
        flex-direction: column;
        gap: var(--sl-spacing-3x-small);
        padding: var(--sl-spacing-x-small) 0;
      }
      .replies {
        margin-left: var(--sl-spacing-x-large);
      }
      .hidden-comment {
        opacity: 0.6;
      }
      .text {
        white-space: pre-wrap;
        overflow-wrap: anywhere;
      }
    `,
  ];

  @property() org = "";
  @property() itemId = "";
  @property({ type: Boolean }) admin = false;
  @state() private on = true;
  @state() private comments: LibraryComment[] = [];
  @state() private text = "";
  @state() private replyTo: LibraryComment | null = null;
  @query("velmora-library-confirm") private confirm!: LibraryConfirm;
  @query("velmora-library-report") private reporter!: LibraryReportDialog;

  override connectedCallback(): void {
    super.connectedCallback();
    void this.load();
  }

  async load(): Promise<void> {
    await this.run(async () => {
      const answer = await libraryApi.comments(this.org, this.itemId);
      this.on = answer.on;
      this.comments = answer.comments;
    });
  }

  #send(event: Event): void {
    event.preventDefault();
    const text = this.text.trim();
    if (!text) return;
    void this.run(async () => {
      const added = await libraryApi.comment(this.org, this.itemId, text, this.replyTo?.id);
      this.comments = [...this.comments, added];
      this.text = "";
      this.replyTo = null;
    });
  }

  #hide(c: LibraryComment): void {
    void this.run(async () => {
      const changed = await libraryApi.hideComment(this.org, c.id, !c.hidden);
      this.comments = this.comments.map((x) => (x.id === c.id ? { ...x, hidden: changed.hidden } : x));
    });
  }

  async #delete(c: LibraryComment): Promise<void> {
    if (!(await this.confirm.ask(t("Delete this comment and its replies?"), t("Delete")))) return;
    await this.run(async () => {
      await libraryApi.deleteComment(this.org, c.id);
      this.comments = this.comments.filter((x) => x.id !== c.id && x.parentId !== c.id);
    });
  }

  #comment(c: LibraryComment) {
    return html`<div class="comment ${c.hidden ? "hidden-comment" : ""}">
      <span><strong>${c.user.name}</strong> <span class="note">${agoText(c.createdAt)}${c.hidden ? html` · ${t("Hidden")}` : nothing}</span></span>
      <span class="text">${c.text}</span>
      <div class="row">
        <sl-button size="small" variant="text" aria-label=${t("Reply to {c.user.name}", [c.user.name])}
          @click=${() => (this.replyTo = c)}>${t("Reply")}</sl-button>
        ${this.admin
          ? html`<sl-button size="small" variant="text" @click=${() => this.#hide(c)}>${c.hidden ? t("Show") : t("Hide")}</sl-button>
              <sl-button size="small" variant="text" @click=${() => void this.#delete(c)}>${t("Delete")}</sl-button>`
          : nothing}
        ${c.mine ? nothing : html`<sl-button size="small" variant="text" @click=${() => void this.reporter.open(c.id)}>${t("Report")}</sl-button>`}
      </div>
    </div>`;
  }

  override render() {
    return html`<section>
      <h2>${t("Comments")}</h2>
      ${this.on
        ? html`${threads(this.comments).map(
              (th) => html`${this.#comment(th.comment)}
                <div class="replies">${th.replies.map((r) => this.#comment(r))}</div>`,
            )}
            <form @submit=${(e: Event) => this.#send(e)}>
              <sl-textarea
                rows="2"
                label=${this.replyTo ? t("Reply to {c.user.name}", [this.replyTo.user.name]) : t("Comment")}
                help-text=${t("Your comment shows your account's name. Links aren't allowed.")}
                .value=${this.text}
                @sl-input=${(e: Event) => (this.text = (e.target as HTMLTextAreaElement).value)}
              ></sl-textarea>
              <div class="row">
                <sl-button type="submit" variant="primary" ?disabled=${!this.text.trim()} ?loading=${this.busy}>${t("Add a comment")}</sl-button>
                ${this.replyTo ? html`<sl-button @click=${() => (this.replyTo = null)}>${t("Cancel")}</sl-button>` : nothing}
              </div>
            </form>`
        : html`<p class="note">${t("Comments are off for this video.")}</p>`}
      ${this.outcome()}
      <velmora-library-confirm></velmora-library-confirm>
      <velmora-library-report .org=${this.org} .itemId=${this.itemId}></velmora-library-report>
    </section>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-library-comments": LibraryComments;
  }
}
