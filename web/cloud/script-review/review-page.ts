import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import "@shoelace-style/shoelace/dist/components/spinner/spinner.js";
import type SlInput from "@shoelace-style/shoelace/dist/components/input/input.js";
import { LitElement, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { websiteOrigin } from "../../base/site";
import { t } from "../../i18n/index";
import { errorText } from "../errors";
import { when } from "../viewer/comments";
import "../viewer/report-dialog";
import { newCommentsText, placeComments, threads, type Placement } from "./comments";
import { linkAddress, scriptLinks, type ReaderComment, type ReviewPageData, type ScriptComment } from "./links";
import { pollWhileVisible } from "./poll";
import { drawScript, offsetOf, rangeOf } from "./script-text";
import { plainScript, quoteFromRange, type PlainScript } from "./text";
import { reviewPageStyles } from "./review-page-styles";
import { addRobotsTag } from "../robots-tag";

// The public page of a script review link: the script as the writer shared it,
// with the readers' comments beside the words they are about.

const nameKey = "velmora.reviewer.name";
const pollMs = 15_000;

function storedName(): string {
  try {
    return localStorage.getItem(nameKey) ?? "";
  } catch {
    return "";
  }
}

function storeName(name: string): void {
  try {
    localStorage.setItem(nameKey, name);
  } catch {
    // Only a convenience.
  }
}

/** A paragraph's words for its button: at most 48 characters, then "…". */
export const blockQuote = (text: string) => (text.length > 48 ? `${text.slice(0, 48)}…` : text);

type Form =
  | { kind: "quote"; quote: string; start: number; end: number }
  | { kind: "whole" }
  | { kind: "reply"; parent: ScriptComment };

@customElement("velmora-review-page")
export class ReviewPage extends LitElement {
  @property() token = "";

  @state() private data: ReviewPageData | null = null;
  @state() private failed = false;
  @state() private form: Form | null = null;
  @state() private formError = "";
  @state() private sending = false;
  @state() private announce = "";
  @state() private active: string | null = null;
  @state() private floating: { left: number; top: number; quote: string; start: number; end: number } | null = null;
  #shared: PlainScript = plainScript("");
  #placements: Placement[] = [];
  #own = new Set<string>();
  #sequence = 0;
  #applied = 0;
  #stopPolling: (() => void) | undefined;

  // Light DOM: selections and text highlights work on the page's own nodes.
  protected override createRenderRoot() {
    return this;
  }

  override connectedCallback(): void {
    super.connectedCallback();
    addRobotsTag();
    reviewPageStyles();
    document.documentElement.classList.add("paper");
    document.addEventListener("selectionchange", this.#onSelection);
    void this.load();
    this.#stopPolling = pollWhileVisible(() => this.load(), pollMs);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#stopPolling?.();
    document.removeEventListener("selectionchange", this.#onSelection);
    CSS.highlights?.delete("review-comments");
    CSS.highlights?.delete("review-active");
  }

  /** Loads the link; an answer older than the newest one applied is dropped. */
  async load(): Promise<void> {
    const sequence = ++this.#sequence;
    try {
      const data = await scriptLinks.page(this.token);
      if (sequence < this.#applied) return;
      this.#applied = sequence;
      const before = this.data;
      if (!before || before.text !== data.text) this.#shared = plainScript(data.text);
      this.#placements = placeComments(
        data.comments.filter((c) => c.parentId === null),
        this.#shared.text,
        data.revision,
      );
      if (before) {
        const news = newCommentsText(before.comments, data.comments, this.#own);
        if (news) this.announce = news;
      }
      this.data = data;
      document.title = data.title ? t("{page.title}: comments", [data.title]) : t("A script for comments");
    } catch {
      if (!this.data && sequence >= this.#applied) this.failed = true;
    }
  }

  protected override updated(): void {
    this.#highlight();
  }

  #highlight(): void {
    const highlights = CSS.highlights;
    if (!highlights || typeof Highlight === "undefined") return;
    const script = this.querySelector(".script");
    if (!script) return;
    const all: Range[] = [];
    let chosen: Range | null = null;
    for (const p of this.#placements) {
      if (p.start === null || p.end === null) continue;
      const range = rangeOf(script, this.#shared.starts, p.start, p.end);
      if (!range) continue;
      all.push(range);
      if (p.comment.id === this.active) chosen = range;
    }
    highlights.set("review-comments", new Highlight(...all));
    if (chosen) highlights.set("review-active", new Highlight(chosen));
    else highlights.delete("review-active");
  }

  #onSelection = () => {
    if (!this.data?.commentsOn) return;
    const selection = document.getSelection();
    const script = this.querySelector(".script");
    if (!selection || selection.rangeCount === 0 || selection.isCollapsed || !script) {
      this.floating = null;
      return;
    }
    const range = selection.getRangeAt(0);
    if (!script.contains(range.startContainer) || !script.contains(range.endContainer)) {
      this.floating = null;
      return;
    }
    const starts = this.#shared.starts;
    const start = offsetOf(range.startContainer, range.startOffset, starts);
    const end = offsetOf(range.endContainer, range.endOffset, starts);
    const words = start === null || end === null ? null : quoteFromRange(this.#shared.text, start, end);
    if (!words) {
      this.floating = null;
      return;
    }
    const box = range.getBoundingClientRect();
    const left = Math.min(Math.max(box.left, 8), window.innerWidth - 140);
    this.floating = { left, top: box.bottom + 6, ...words };
  };

  #open(form: Form): void {
    this.form = form;
    this.formError = "";
    this.floating = null;
    void this.updateComplete.then(() => this.querySelector<HTMLElement>(".composer sl-textarea")?.focus());
  }

  #field(name: string): string {
    const form = this.querySelector<HTMLFormElement>(".composer");
    return (form?.querySelector<HTMLInputElement | SlInput>(`[name="${name}"]`)?.value ?? "").toString();
  }

  async #send(event: Event): Promise<void> {
    event.preventDefault();
    const form = this.form;
    const data = this.data;
    if (!form || !data || this.sending) return;
    const name = this.#field("name").trim();
    const text = this.#field("text").trim();
    const website = this.#field("website");
    if (!name) {
      this.formError = t("Enter your name.");
      return;
    }
    if (!text) {
      this.formError = form.kind === "reply" ? t("Write a reply.") : t("Write a comment.");
      return;
    }
    let body: ReaderComment;
    if (form.kind === "quote") body = { text, quote: form.quote, anchor: { start: form.start, end: form.end }, revision: data.revision, name, website };
    else if (form.kind === "whole") body = { text, revision: data.revision, name, website };
    else body = { text, parentId: form.parent.id, name, website };
    this.sending = true;
    this.formError = "";
    try {
      const added = await scriptLinks.post(this.token, body);
      if (added?.id) this.#own.add(added.id);
      storeName(name);
      this.form = null;
      await this.load();
      this.announce = form.kind === "reply" ? t("Your reply was added.") : t("Your comment was added.");
    } catch (error) {
      this.formError = errorText(error);
    } finally {
      this.sending = false;
    }
  }

  #show(p: Placement): void {
    if (p.start === null || p.end === null) return;
    this.active = p.comment.id;
    const range = rangeOf(this.querySelector(".script")!, this.#shared.starts, p.start, p.end);
    const target = range?.startContainer.parentElement;
    target?.scrollIntoView({ block: "center", behavior: "smooth" });
  }

  #renderComposer(form: Form) {
    const reply = form.kind === "reply";
    return html`<form class="composer" aria-label=${reply ? t("Reply to {c.name}", [form.parent.name]) : t("New comment")} @submit=${(e: Event) => void this.#send(e)}>
      ${reply
        ? html`<strong>${t("Reply to {c.name}", [form.parent.name])}</strong>`
        : html`<strong>${t("New comment")}</strong>
            ${form.kind === "quote" ? html`<blockquote>“${form.quote}”</blockquote>` : html`<p class="note">${t("About the whole script")}</p>`}`}
      <sl-input name="name" label=${t("Your name")} maxlength="60" required .value=${storedName()} autocomplete="name"></sl-input>
      <sl-textarea name="text" label=${reply ? t("Reply") : t("Comment")} rows=${reply ? 2 : 3} maxlength="2000"></sl-textarea>
      <label class="website" aria-hidden="true">${t("Website")} <input name="website" tabindex="-1" autocomplete="off" /></label>
      ${this.formError ? html`<p class="error" role="alert">${this.formError}</p>` : nothing}
      <div class="buttons">
        <sl-button @click=${() => (this.form = null)}>${t("Cancel")}</sl-button>
        <sl-button variant="primary" type="submit" ?loading=${this.sending}>${reply ? t("Reply") : t("Comment")}</sl-button>
      </div>
    </form>`;
  }

  #renderComment(c: ScriptComment) {
    return html`<div class="comment">
      <div class="who">
        <strong>${c.name}</strong>${c.byOwner ? html`<span class="badge">${t("Author")}</span>` : nothing}
        <span class="time">${when(c.createdAt)}</span>
      </div>
      <p class="said">${c.text}</p>
    </div>`;
  }

  #renderThread(p: Placement, replies: ScriptComment[], commentsOn: boolean) {
    const c = p.comment;
    const form = this.form;
    const where = !c.quote
      ? html`<p class="where">${t("About the whole script")}</p>`
      : p.start !== null
        ? html`<button class="quote" @click=${() => this.#show(p)}>${t("Show “{quote}” in the script", [c.quote])}</button>`
        : html`<p class="where">${t("On “{quote}”, no longer in the script", [c.quote])}</p>
            <p class="note">${t("Those words have changed since this comment was made.")}</p>`;
    return html`<li class="thread ${this.active === c.id ? "active" : ""}" data-comment=${c.id}>
      ${where} ${c.resolvedAt !== null ? html`<span class="badge resolved">${t("Resolved")}</span>` : nothing} ${this.#renderComment(c)}
      ${replies.length ? html`<div class="replies">${replies.map((r) => this.#renderComment(r))}</div>` : nothing}
      ${form?.kind === "reply" && form.parent.id === c.id
        ? this.#renderComposer(form)
        : commentsOn
          ? html`<button class="reply" @click=${() => this.#open({ kind: "reply", parent: c })}>${t("Reply")}</button>`
          : nothing}
    </li>`;
  }

  override render() {
    const data = this.data;
    if (!data) {
      if (this.failed)
        return html`<main class="paper-sheet center">
          <h1>${t("Nothing here")}</h1>
          <p>${t("This link isn't available. It may have been turned off.")}</p>
        </main>`;
      return html`<main class="paper-sheet center"><sl-spinner></sl-spinner></main>`;
    }
    const on = data.commentsOn;
    const replies = new Map(threads(data.comments).map((th) => [th.comment.id, th.replies]));
    const aside = (block: { runs: { text: string }[] }, i: number) => {
      if (!on) return nothing;
      const text = block.runs.map((r) => r.text).join("");
      const start = this.#shared.starts[i]!;
      return html`<button
        class="para"
        aria-label=${t("Comment on “{blockQuote}”", [blockQuote(text)])}
        title=${t("Comment on this paragraph")}
        @click=${() => {
          const words = quoteFromRange(this.#shared.text, start, start + text.length);
          if (words) this.#open({ kind: "quote", ...words });
        }}
      >
        +
      </button>`;
    };
    const form = this.form;
    return html`<main class="paper-sheet">
        <h1>${data.title || t("A script")}</h1>
        <p class="lead">
          ${on
            ? t("Shared for comments. Select some words and press Comment, or use the button beside a paragraph. You don't need an account, just your name.")
            : t("Shared for comments. The author has turned comments off. You can still read the script.")}
        </p>
        <article class="script">${this.#shared.blocks.length ? drawScript(this.#shared.blocks, aside) : html`<p class="note">${t("This script has no words yet.")}</p>`}</article>
        <section class="comments" aria-label=${t("Comments")}>
          <h2>${t("Comments")}</h2>
          ${on ? html`<sl-button class="whole" @click=${() => this.#open({ kind: "whole" })}>${t("Comment on the whole script")}</sl-button>` : nothing}
          ${form && form.kind !== "reply" ? this.#renderComposer(form) : nothing}
          ${!on ? html`<p class="note">${t("Comments are turned off.")}</p>` : this.#placements.length === 0 ? html`<p class="note">${t("No comments yet.")}</p>` : nothing}
          <ol class="threads">
            ${this.#placements.map((p) => this.#renderThread(p, replies.get(p.comment.id) ?? [], on))}
          </ol>
        </section>
        <div class="live" role="status" aria-live="polite">${this.announce}</div>
      </main>
      ${this.floating
        ? html`<sl-button
            class="floating"
            size="small"
            variant="primary"
            style="left:${this.floating.left}px;top:${this.floating.top}px"
            @mousedown=${(e: Event) => e.preventDefault()}
            @click=${() => {
              const f = this.floating!;
              this.#open({ kind: "quote", quote: f.quote, start: f.start, end: f.end });
            }}
            >${t("Comment")}</sl-button
          >`
        : nothing}
      <footer class="paper-footer">
        <span>${t("Shared by a")} <a href=${websiteOrigin}>Velmora</a> ${t("user")}</span>
        <velmora-viewer-report address=${linkAddress(this.token)}></velmora-viewer-report>
      </footer>`;
  }
}

/** Mounts the review page of the link `code`. */
export function start(target: Element, code: string): void {
  const page = document.createElement("velmora-review-page");
  page.token = code;
  target.replaceChildren(page);
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-review-page": ReviewPage;
  }
}
