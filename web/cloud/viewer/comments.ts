import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { appLanguage, t } from "../../i18n/index";
import { commentThreads, placeLabel } from "../share/comments";
import { getComments, postComment, type CommentRecord } from "./api";
import { clock } from "./rules";

// Comments under a shared video: threads in order, a form for a new comment
// that can attach the current moment, and replies.

const nameKey = "velmora.comment.name";

function rememberedName(): string {
  try {
    return localStorage.getItem(nameKey) ?? "";
  } catch {
    return "";
  }
}

function rememberName(name: string): void {
  try {
    localStorage.setItem(nameKey, name);
  } catch {
    // Only a convenience.
  }
}

// One formatter for all comments: making one costs far more than using it.
let formatter: { language: string; format: Intl.DateTimeFormat } | null = null;

export function when(value: string | number): string {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return "";
  if (formatter?.language !== appLanguage)
    formatter = { language: appLanguage, format: new Intl.DateTimeFormat(appLanguage, { dateStyle: "medium", timeStyle: "short" }) };
  return formatter.format.format(date);
}

@customElement("velmora-viewer-comments")
export class ViewerComments extends LitElement {
  static override styles = css`
    :host {
      display: block;
      margin-top: var(--sl-spacing-x-large);
    }
    h2 {
      font-size: var(--sl-font-size-large);
    }
    ol {
      list-style: none;
      padding: 0;
      margin: 0;
    }
    .comment {
      margin: var(--sl-spacing-medium) 0;
    }
    .replies {
      margin-left: var(--sl-spacing-x-large);
    }
    .meta {
      display: flex;
      gap: var(--sl-spacing-small);
      flex-wrap: wrap;
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    .name {
      font-weight: var(--sl-font-weight-semibold);
      color: var(--sl-color-neutral-900);
    }
    .place {
      all: unset;
      cursor: pointer;
      color: var(--sl-color-primary-600);
    }
    .text {
      white-space: pre-wrap;
      margin: var(--sl-spacing-2x-small) 0;
    }
    form {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
      max-width: 36rem;
    }
    .website {
      position: absolute;
      left: -10000px;
      width: 1px;
      height: 1px;
      overflow: hidden;
    }
    .error {
      color: var(--sl-color-danger-600);
    }
  `;

  @property() token = "";
  @property({ attribute: false }) pass: string | null = null;
  @property({ type: Number }) revision: number | undefined;
  /** The playing position in seconds. */
  @property({ attribute: false }) here: () => number = () => 0;
  @property({ attribute: false }) seek: ((at: number) => void) | undefined;
  /** On a project's page: the step now showing (comments attach to steps, not times), and step names. */
  @property({ attribute: false }) step: (() => { id: string; name?: string } | null) | undefined;
  @property({ attribute: false }) stepName: ((id: string) => string | undefined) | undefined;

  @state() private comments: CommentRecord[] | undefined;
  @state() private unavailable = false;
  @state() private replyTo: string | null = null;
  @state() private error = "";
  @state() private posting = false;
  @state() private attachAt = 0;
  @state() private attachStep: { id: string; name?: string } | null = null;

  override connectedCallback(): void {
    super.connectedCallback();
    getComments(this.token, this.pass)
      .then((answer) => {
        if (!answer || answer.commentsOn === false || !Array.isArray(answer.comments)) this.unavailable = true;
        else this.comments = answer.comments;
      })
      .catch(() => (this.unavailable = true));
  }

  private field(form: HTMLFormElement, name: string): string {
    const element = form.querySelector<HTMLInputElement>(`[name="${name}"]`);
    return element?.value ?? "";
  }

  private async post(event: Event, parentId: string | null): Promise<void> {
    event.preventDefault();
    const form = event.target as HTMLFormElement;
    const name = this.field(form, "name").trim();
    const text = this.field(form, "text").trim();
    if (!name || !text) {
      this.error = t("Enter your name and a comment.");
      return;
    }
    const body: Record<string, unknown> = { name, text, parentId, revision: this.revision, website: this.field(form, "website") };
    const attach = form.querySelector<HTMLInputElement & { checked: boolean }>("sl-checkbox[name=attach]");
    if (parentId === null && attach?.checked) {
      if (this.step) {
        if (this.attachStep) body["stepId"] = this.attachStep.id;
      } else body["at"] = Math.round(this.attachAt * 1000);
    }
    this.error = "";
    this.posting = true;
    try {
      const made = await postComment(this.token, this.pass, body);
      if (made) this.comments = [...(this.comments ?? []), made];
      rememberName(name);
      form.querySelector<HTMLTextAreaElement>("[name=text]")!.value = "";
      const website = form.querySelector<HTMLInputElement>("[name=website]");
      if (website) website.value = "";
      this.replyTo = null;
    } catch (error) {
      this.error = error instanceof Error ? error.message : String(error);
    } finally {
      this.posting = false;
    }
  }

  private place(c: CommentRecord) {
    if ((c.at === null || c.at === undefined) && c.stepId) return html`<span>${placeLabel({ at: null, stepId: c.stepId }, this.stepName)}</span>`;
    if (c.at === null || c.at === undefined) return c.parentId === null ? html`<span>${t("On the whole thing")}</span>` : nothing;
    const label = t("At {clock(c.at)}", [clock(c.at / 1000)]);
    return this.seek ? html`<button class="place" @click=${() => this.seek?.(c.at! / 1000)}>${label}</button>` : html`<span>${label}</span>`;
  }

  private renderComment(c: CommentRecord, reply: boolean) {
    return html`<li class="comment">
      <div class="meta">
        ${this.place(c)}<span class="name">${c.name}</span>${c.byOwner ? html`<span class="author">${t("Author")}</span>` : nothing}<span>${when(c.createdAt)}</span>
      </div>
      <div class="text">${c.text}</div>
      ${reply ? nothing : html`<sl-button size="small" variant="text" class="reply" @click=${() => (this.replyTo = c.id)}>${t("Reply")}</sl-button>`}
    </li>`;
  }

  private website() {
    return html`<div class="website" aria-hidden="true">
      <label>${t("Website")} <input name="website" tabindex="-1" autocomplete="off" /></label>
    </div>`;
  }

  private renderReplyForm(c: CommentRecord) {
    return html`<form class="reply-form" @submit=${(e: Event) => void this.post(e, c.id)}>
      <sl-input name="name" label=${t("Your name")} aria-required="true" maxlength="60" value=${rememberedName()}></sl-input>
      <sl-textarea name="text" label=${t("Reply to {c.name}", [c.name])} maxlength="2000" rows="2"></sl-textarea>
      ${this.website()} ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      <div>
        <sl-button type="submit" variant="primary" size="small" ?loading=${this.posting}>${t("Reply")}</sl-button>
        <sl-button size="small" @click=${() => (this.replyTo = null)}>${t("Cancel")}</sl-button>
      </div>
    </form>`;
  }

  override render() {
    if (this.unavailable || !this.comments) return nothing;
    return html`<section>
      <h2>${t("Comments")}</h2>
      <ol>
        ${commentThreads(this.comments).map(
          ({ comment, replies }) =>
            html`${this.renderComment(comment, false)}
              <ol class="replies">
                ${replies.map((r) => this.renderComment(r, true))}
              </ol>
              ${this.replyTo === comment.id ? this.renderReplyForm(comment) : nothing}`,
        )}
      </ol>
      <form
        class="new"
        @submit=${(e: Event) => void this.post(e, null)}
        @focusin=${() => {
          this.attachAt = this.here();
          this.attachStep = this.step?.() ?? null;
        }}
      >
        <h3>${t("Add a comment")}</h3>
        <sl-input name="name" label=${t("Your name")} aria-required="true" maxlength="60" value=${rememberedName()}></sl-input>
        <sl-textarea name="text" label=${t("Comment")} maxlength="2000" rows="3"></sl-textarea>
        <sl-checkbox name="attach" checked
          >${this.step ? t("On {place}", [this.attachStep?.name || t("this step")]) : t("At {clock(here.at)}", [clock(this.attachAt)])}</sl-checkbox
        >
        ${this.website()}
        ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
        <div><sl-button type="submit" variant="primary" ?loading=${this.posting}>${t("Post")}</sl-button></div>
      </form>
    </section>`;
  }
}
