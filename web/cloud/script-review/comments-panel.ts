import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/icon-button/icon-button.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import type SlTextarea from "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { errorText } from "../errors";
import { when } from "../viewer/comments";
import { threads, type CommentThread } from "./comments";
import { scriptLinks, type ScriptComment } from "./links";

// The comments of a shared script beside its editor: open threads, the
// resolved ones on request, and the writer's answers to them.

@customElement("velmora-comments-panel")
export class CommentsPanel extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
      min-height: 0;
      overflow: auto;
      padding: var(--sl-spacing-small);
      border-left: 1px solid var(--sl-color-neutral-200);
      background: var(--sl-color-neutral-50);
    }
    header {
      display: flex;
      align-items: center;
      justify-content: space-between;
    }
    h3 {
      margin: 0;
      font-size: var(--sl-font-size-large);
    }
    ol {
      list-style: none;
      margin: 0;
      padding: 0;
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-medium);
    }
    .thread {
      background: var(--sl-color-neutral-0);
      border: 1px solid var(--sl-color-neutral-200);
      border-radius: var(--sl-border-radius-medium);
      padding: var(--sl-spacing-small);
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-x-small);
    }
    .quote {
      all: unset;
      cursor: pointer;
      font-style: italic;
      border-left: 3px solid var(--sl-color-warning-300);
      padding-left: var(--sl-spacing-x-small);
    }
    .quote:focus-visible {
      outline: 2px solid var(--sl-color-primary-500);
    }
    .note,
    .time {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    .who {
      display: flex;
      gap: var(--sl-spacing-x-small);
      align-items: baseline;
      flex-wrap: wrap;
    }
    .badge {
      font-size: var(--sl-font-size-x-small);
      background: var(--sl-color-primary-100);
      color: var(--sl-color-primary-800);
      border-radius: 999px;
      padding: 0 var(--sl-spacing-x-small);
    }
    .said {
      margin: 0;
      white-space: pre-wrap;
    }
    .replies {
      margin-left: var(--sl-spacing-medium);
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-x-small);
    }
    .actions {
      display: flex;
      flex-wrap: wrap;
      gap: var(--sl-spacing-x-small);
    }
    .error {
      color: var(--sl-color-danger-700);
      margin: 0;
    }
    p {
      margin: 0;
    }
  `;

  @property() token = "";
  @property({ attribute: false }) comments: ScriptComment[] = [];
  /** Selects the quote in the editor; false when the words aren't there. */
  @property({ attribute: false }) onquote: ((quote: string, near: number) => boolean) | undefined;
  /** Reloads the comments after an action. */
  @property({ attribute: false }) onchanged: (() => Promise<void>) | undefined;
  @property({ attribute: false }) ondismiss: (() => void) | undefined;

  @state() private showResolved = false;
  @state() private replyTo: string | null = null;
  @state() private confirming: string | null = null;
  @state() private busy = false;
  @state() private error = "";
  /** Comments whose words the editor couldn't find. */
  @state() private missing = new Set<string>();

  async #act(work: () => Promise<unknown>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.error = "";
    try {
      await work();
      this.replyTo = null;
      this.confirming = null;
      await this.onchanged?.();
    } catch (error) {
      this.error = errorText(error);
    } finally {
      this.busy = false;
    }
  }

  #select(c: ScriptComment): void {
    const found = this.onquote?.(c.quote ?? "", c.anchor?.start ?? 0) ?? false;
    const missing = new Set(this.missing);
    if (found) missing.delete(c.id);
    else missing.add(c.id);
    this.missing = missing;
  }

  #reply(c: ScriptComment): void {
    const area = this.renderRoot.querySelector<SlTextarea>(`sl-textarea[data-reply="${c.id}"]`);
    const text = (area?.value ?? "").trim();
    if (!text) return;
    void this.#act(() => scriptLinks.reply(this.token, c.id, text));
  }

  #renderComment(c: ScriptComment) {
    return html`<div class="who">
        <strong>${c.name}</strong>${c.byOwner ? html`<span class="badge">${t("You")}</span>` : nothing}
        <span class="time">${when(c.createdAt)}</span>
      </div>
      <p class="said">${c.text}</p>`;
  }

  #renderThread({ comment: c, replies }: CommentThread<ScriptComment>) {
    const busy = this.busy;
    const resolved = c.resolvedAt !== null;
    const deleting = this.confirming === c.id;
    return html`<li class="thread" data-comment=${c.id}>
      ${c.quote
        ? html`<button class="quote" aria-label=${t("Select “{quote}” in the script", [c.quote])} @click=${() => this.#select(c)}>“${c.quote}”</button>
            ${this.missing.has(c.id) ? html`<p class="note">${t("The script has changed, and these words aren't in it anymore.")}</p>` : nothing}`
        : html`<p class="note">${t("About the whole script")}</p>`}
      ${this.#renderComment(c)}
      ${replies.length ? html`<div class="replies">${replies.map((r) => this.#renderComment(r))}</div>` : nothing}
      ${this.replyTo === c.id
        ? html`<sl-textarea data-reply=${c.id} rows="2" maxlength="2000" label=${t("Reply to {c.name}", [c.name])}></sl-textarea>
            <div class="actions">
              <sl-button size="small" ?disabled=${busy} @click=${() => (this.replyTo = null)}>${t("Cancel")}</sl-button>
              <sl-button size="small" variant="primary" ?loading=${busy} @click=${() => this.#reply(c)}>${t("Reply")}</sl-button>
            </div>`
        : deleting
          ? html`<p>${replies.length ? t("Delete this comment and its replies?") : t("Delete this comment?")}</p>
              <div class="actions">
                <sl-button size="small" ?disabled=${busy} @click=${() => (this.confirming = null)}>${t("Cancel")}</sl-button>
                <sl-button size="small" variant="danger" ?loading=${busy} @click=${() => void this.#act(() => scriptLinks.remove(this.token, c.id))}
                  >${t("Delete")}</sl-button
                >
              </div>`
          : html`<div class="actions">
              <sl-button size="small" ?disabled=${busy} @click=${() => (this.replyTo = c.id)}>${t("Reply")}</sl-button>
              <sl-button size="small" ?loading=${busy} @click=${() => void this.#act(() => scriptLinks.resolve(this.token, c.id, !resolved))}
                >${resolved ? t("Reopen") : t("Resolve")}</sl-button
              >
              <sl-button size="small" ?disabled=${busy} @click=${() => (this.confirming = c.id)}>${t("Delete")}</sl-button>
            </div>`}
    </li>`;
  }

  override render() {
    const all = threads(this.comments);
    const open = all.filter((th) => th.comment.resolvedAt === null);
    const resolved = all.filter((th) => th.comment.resolvedAt !== null);
    return html`<header>
        <h3>${t("Comments")}</h3>
        <sl-icon-button name="x-lg" label=${t("Close comments")} @click=${() => this.ondismiss?.()}></sl-icon-button>
      </header>
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      ${open.length ? html`<ol>${open.map((th) => this.#renderThread(th))}</ol>` : html`<p class="note">${t("No open comments.")}</p>`}
      ${resolved.length
        ? html`<sl-button size="small" class="toggle-resolved" @click=${() => (this.showResolved = !this.showResolved)}>
              ${this.showResolved
                ? t("Hide resolved ({resolved.length})", [resolved.length])
                : t("Show resolved ({resolved.length})", [resolved.length])}
            </sl-button>
            ${this.showResolved ? html`<ol>${resolved.map((th) => this.#renderThread(th))}</ol>` : nothing}`
        : nothing}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-comments-panel": CommentsPanel;
  }
}
