import { LitElement, css, html, nothing, type PropertyValues } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { appSettings } from "../../base/settings";
import { t } from "../../i18n/index";
import type { ScriptWordModel } from "../follow/words";
import { fontFamilies, type PrompterFont, type ReadingStrip } from "./settings";

// The script as it is read: the text column with the highlighted word, scrolled
// so the reading line sits a set number of lines from the top, and the
// optional reading strip. The text is built once per script; a move of the
// position touches only the words whose state changes.

export type ScriptPad = "normal" | "tight" | "wide";

const BASE_FONT_PX = 44;
const LINE = 1.4;
const markClass: Record<string, string> = { bold: "b", italic: "i", underline: "u", strike: "s", highlight: "hl" };

function markClasses(marks: readonly string[] | undefined): string {
  return marks ? marks.map((m) => markClass[m] ?? "").join(" ").trim() : "";
}

@customElement("velmora-script-view")
export class ScriptView extends LitElement {
  static override styles = css`
    :host {
      display: block;
      position: relative;
      min-height: 0;
      height: 100%;
      --script-read: #8a8a8a;
      --script-heading: #7cc4ff;
    }
    .scroller {
      position: absolute;
      inset: 0;
      overflow-x: hidden;
      overflow-y: auto;
      outline: none;
      scrollbar-width: none;
    }
    .scroller:focus-visible {
      box-shadow: inset 0 0 0 2px var(--sl-color-primary-500, #0284c7);
    }
    .content {
      position: relative;
      box-sizing: border-box;
      margin: 0 auto;
      font-weight: 600;
      line-height: ${LINE};
      overflow-wrap: anywhere;
      isolation: isolate;
    }
    .text {
      white-space: pre-wrap;
    }
    .content.mirror {
      transform: scaleX(-1);
    }
    .text > * {
      margin: 0 0 0.8em;
      font: inherit;
      line-height: inherit;
    }
    .text > :last-child {
      margin-bottom: 0;
    }
    .h {
      color: var(--script-heading);
      font-weight: 800;
    }
    .h1 {
      font-size: 1.6em;
    }
    .h2 {
      font-size: 1.3em;
    }
    .h3 {
      font-size: 1.15em;
    }
    .w {
      cursor: pointer;
      border-radius: 0.12em;
    }
    .w.read {
      color: var(--script-read);
    }
    .w.now {
      color: #000;
      background: #ffe14d;
    }
    .b {
      font-weight: 900;
    }
    .i {
      font-style: italic;
    }
    .u {
      text-decoration: underline;
    }
    .s {
      text-decoration: line-through;
    }
    .u.s {
      text-decoration: underline line-through;
    }
    .hl {
      background: rgba(255, 225, 77, 0.35);
    }
    .empty {
      padding: 2rem;
      font-size: 1.2rem;
      color: var(--sl-color-neutral-500, #888);
      white-space: normal;
    }
    .strip {
      position: absolute;
      left: -50vw;
      right: -50vw;
      pointer-events: none;
      transition: top 0.15s ease, height 0.15s ease;
    }
    @media (prefers-reduced-motion: reduce) {
      .strip {
        transition: none;
      }
    }
    .strip.line {
      background: rgba(255, 255, 255, var(--strip-shade));
      z-index: -1;
    }
    .strip.after {
      box-shadow: 0 100000px 0 100000px rgba(0, 0, 0, var(--strip-dim));
      clip-path: inset(100% -200000px -200000px -200000px);
    }
    .strip.others {
      outline: 100000px solid rgba(0, 0, 0, var(--strip-dim));
    }
  `;

  @property({ attribute: false }) script: ScriptWordModel | null = null;
  @property({ type: Number }) position = -1;
  @property({ type: Number }) textScale = 1;
  @property() font: PrompterFont = "standard";
  @property({ type: Boolean }) mirror = false;
  @property() readingStrip: ReadingStrip = "off";
  @property({ type: Number }) stripDim = 0.5;
  @property({ type: Number }) stripShade = 0.16;
  @property({ type: Number }) linesAbove = 1;
  @property({ attribute: false }) lineLength: number | null = null;
  @property({ type: Boolean }) glide = false;
  @property() pad: ScriptPad = "normal";
  @property() label = "";
  @property() emptyText = "";
  @property({ attribute: false }) onkeydownHandler: ((event: KeyboardEvent) => void) | null = null;
  @property({ attribute: false }) onword: ((index: number) => void) | null = null;

  @state() private height = 0;
  @state() private strip: { top: number; height: number } | null = null;

  @query(".scroller") private scroller?: HTMLElement;
  @query(".text") private textBox?: HTMLElement;

  /** The first element of each word, by word index. */
  #first: HTMLElement[] = [];
  /** Every element of each word (a word split by marks has several). */
  #pieces: HTMLElement[][] = [];
  #builtFor: ScriptWordModel | null = null;
  #shown = -1;
  #lastTarget: number | null = null;
  #lastAbove: number | null = null;
  #resize?: ResizeObserver;

  get fontSize(): number {
    return BASE_FONT_PX * this.textScale;
  }

  get lineHeight(): number {
    return this.fontSize * LINE;
  }

  /** Lines shown above the reading line: fewer in a short view, but always one. */
  get effectiveLinesAbove(): number {
    if (!this.height) return this.linesAbove;
    return Math.min(this.linesAbove, Math.max(1, Math.floor(this.height / this.lineHeight) - 2));
  }

  override focus(options?: FocusOptions): void {
    this.scroller?.focus(options);
  }

  override connectedCallback(): void {
    super.connectedCallback();
    this.#resize = new ResizeObserver(() => {
      const box = this.scroller;
      if (box) this.height = box.clientHeight;
    });
    this.updateComplete.then(() => this.scroller && this.#resize?.observe(this.scroller));
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#resize?.disconnect();
  }

  /**
   * The index of the first word on the next (+1) or previous (-1) visual line;
   * null when there is no next line, -1 when there is no previous one.
   */
  lineStart(direction: 1 | -1): number | null {
    const words = this.#first;
    const current = words.length ? Math.min(words.length - 1, Math.max(0, this.position)) : -1;
    if (current < 0) return direction > 0 ? null : -1;
    const top = words[current]!.offsetTop;
    if (direction > 0) {
      for (let i = current + 1; i < words.length; i++) if (words[i]!.offsetTop > top) return i;
      return null;
    }
    let i = current - 1;
    while (i >= 0 && words[i]!.offsetTop >= top) i--;
    if (i < 0) return -1;
    const lineTop = words[i]!.offsetTop;
    while (i > 0 && words[i - 1]!.offsetTop === lineTop) i--;
    return i;
  }

  protected override render() {
    const words = this.script?.words.length ?? 0;
    const padding = this.pad === "wide" ? "8vw" : this.pad === "tight" ? "1rem" : "1.5rem";
    const family = fontFamilies[this.font] ?? "inherit";
    const above = this.effectiveLinesAbove * this.lineHeight;
    const below = Math.max(0, this.height - (this.effectiveLinesAbove + 1) * this.lineHeight);
    const stripClass = this.readingStrip === "off" || !this.strip ? null : this.readingStrip;
    return html`<div
      class="scroller"
      tabindex="0"
      role="document"
      aria-label=${this.label || nothing}
      @keydown=${(event: KeyboardEvent) => this.onkeydownHandler?.(event)}
      @click=${this.#onClick}
    >
      <div
        class="content ${this.mirror ? "mirror" : ""}"
        style="font-size:${this.fontSize}px;font-family:${family};max-width:${this.lineLength
          ? `calc(${this.lineLength}ch + 2 * ${padding})`
          : "none"};padding:0 ${padding};--strip-dim:${this.stripDim};--strip-shade:${this.stripShade}"
      >
        ${stripClass
          ? html`<div class="strip ${stripClass}" style="top:${this.strip!.top}px;height:${this.strip!.height}px"></div>`
          : nothing}
        <div style="height:${above}px"></div>
        <div class="text" ?hidden=${words === 0}></div>
        ${words === 0 ? html`<div class="empty">${this.emptyText || t("This script is empty. Write it in the library's Scripts.")}</div>` : nothing}
        <div style="height:${below}px"></div>
      </div>
    </div>`;
  }

  #onClick = (event: MouseEvent) => {
    const target = (event.target as HTMLElement | null)?.closest?.("[data-i]") as HTMLElement | null;
    if (!target) return;
    const index = Number(target.dataset.i);
    if (Number.isInteger(index)) this.onword?.(index);
  };

  protected override updated(changed: PropertyValues): void {
    super.updated(changed);
    if (this.script !== this.#builtFor) this.#build();
    else if (changed.has("position")) this.#mark(this.#shown, this.position);
    if (
      changed.has("position") ||
      changed.has("glide") ||
      changed.has("textScale") ||
      changed.has("script") ||
      changed.has("height") ||
      changed.has("linesAbove")
    ) {
      this.#scroll();
    }
    this.#placeStrip();
  }

  /** Lays the script out as elements: one per piece, words carrying their index. */
  #build(): void {
    const box = this.textBox;
    if (!box) return;
    const model = this.script;
    this.#builtFor = model;
    this.#first = [];
    this.#pieces = [];
    this.#shown = -1;
    this.#lastTarget = null;
    const fragment = document.createDocumentFragment();
    model?.paragraphs.forEach((pieces, p) => {
      const kind = model.kinds[p] ?? {};
      const type = kind.type;
      let block: HTMLElement;
      if (type === "heading") {
        const level = kind.level === 1 || kind.level === 2 || kind.level === 3 ? kind.level : 1;
        block = document.createElement("div");
        block.className = `h h${level}`;
        block.setAttribute("role", "heading");
        block.setAttribute("aria-level", String(level));
      } else {
        block = document.createElement("p");
        if (type === "bullet") block.append("• ");
        else if (type === "ordered") block.append(`${typeof kind.n === "number" ? kind.n : 1}. `);
      }
      for (const piece of pieces) {
        const classes = markClasses(piece.marks);
        if (piece.kind === "word" && piece.index !== undefined) {
          const span = document.createElement("span");
          span.className = classes ? `w ${classes}` : "w";
          span.dataset.i = String(piece.index);
          span.textContent = piece.text;
          (this.#pieces[piece.index] ??= []).push(span);
          this.#first[piece.index] ??= span;
        } else if (classes) {
          const span = document.createElement("span");
          span.className = classes;
          span.textContent = piece.text;
          block.append(span);
          continue;
        } else {
          block.append(piece.text);
          continue;
        }
        block.append(this.#pieces[piece.index]!.at(-1)!);
      }
      fragment.append(block);
    });
    box.replaceChildren(fragment);
    this.#mark(-1, this.position);
  }

  /** Moves the highlight from `from` to `to`, touching only the words between them. */
  #mark(from: number, to: number): void {
    const count = this.#pieces.length;
    const set = (i: number) => {
      const pieces = this.#pieces[i];
      if (!pieces) return;
      const read = i < to;
      const now = i === to;
      for (const el of pieces) {
        el.classList.toggle("read", read);
        el.classList.toggle("now", now);
      }
    };
    const lo = Math.max(0, Math.min(from, to));
    const hi = Math.min(count - 1, Math.max(from, to));
    for (let i = lo; i <= hi; i++) set(i);
    this.#shown = to;
  }

  #scroll(): void {
    const box = this.scroller;
    if (!box) return;
    const above = this.effectiveLinesAbove;
    if (this.position < 0) {
      box.scrollTo({ top: 0, behavior: "smooth" });
      this.#lastTarget = null;
      return;
    }
    const words = this.#first;
    const el = words[this.position];
    if (!el) return;
    const top = el.offsetTop;
    let before = 0;
    for (let i = this.position - 1; i >= 0 && words[i]!.offsetTop === top; i--) before++;
    let after = 0;
    let nextTop: number | null = null;
    for (let i = this.position + 1; i < words.length; i++) {
      const other = words[i]!.offsetTop;
      if (other !== top) {
        nextTop = other;
        break;
      }
      after++;
    }
    const fraction = before / (before + 1 + after);
    const step = nextTop === null ? 0 : nextTop - top;
    let target = top;
    if (this.glide) {
      target += fraction * step;
    } else {
      if (fraction >= appSettings.followNextLineAt && nextTop !== null) target = nextTop;
      if (target === this.#lastTarget && above === this.#lastAbove) return;
    }
    this.#lastTarget = target;
    this.#lastAbove = above;
    const lh = this.lineHeight;
    box.scrollTo({ top: Math.max(0, target - lh * above - lh * 0.25), behavior: "smooth" });
  }

  #placeStrip(): void {
    if (this.readingStrip === "off") {
      if (this.strip) this.strip = null;
      return;
    }
    const el = this.#first[Math.max(0, this.position)];
    if (!el) {
      if (this.strip) this.strip = null;
      return;
    }
    const size = parseFloat(getComputedStyle(el).fontSize) || this.fontSize;
    const height = size * LINE;
    const top = el.offsetTop - (height - el.offsetHeight) / 2;
    if (!this.strip || this.strip.top !== top || this.strip.height !== height) this.strip = { top, height };
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-script-view": ScriptView;
  }
}
