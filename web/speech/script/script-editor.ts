// The rich-text editor of scripts: only what a script document can store
// (three heading levels, bullets, numbered items, five marks), read back as a
// script document on every change.
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import { Editor, Extension } from "@tiptap/core";
import Highlight from "@tiptap/extension-highlight";
import { Placeholder } from "@tiptap/extensions";
import { closeHistory } from "@tiptap/pm/history";
import StarterKit from "@tiptap/starter-kit";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { appTarget, inApp } from "../../base/platform";
import { t } from "../../i18n/index";
import { dictationPieces } from "./dictation";
import { editorExtensions } from "./editor-schema";
import { readBack } from "./editor-read-back";
import { blocksToHtml, type ScriptBlock } from "./index";

function onMac(): boolean {
  if (inApp()) return appTarget() === "macos" || appTarget() === "ios";
  return typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.userAgent);
}

/** The key names of a shortcut on this platform: "⌘B" on a Mac, "Ctrl+B" elsewhere. */
export function shortcut(letter: string, shift = false, mac = onMac()): string {
  const key = letter.toUpperCase();
  if (mac) return `${shift ? "⇧" : ""}⌘${key}`;
  return `Ctrl+${shift ? "Shift+" : ""}${key}`;
}

interface Tool {
  label: string;
  icon: string;
  active?: (editor: Editor) => boolean;
  run: (editor: Editor) => void;
  enabled?: (editor: Editor) => boolean;
}

/** The toolbar's buttons, in order, with the platform's key names. */
export function toolbarTools(mac = onMac()): Tool[] {
  const chain = (editor: Editor) => editor.chain().focus();
  return [
    { label: t("Title"), icon: "type-h1", active: (e) => e.isActive("heading", { level: 1 }), run: (e) => chain(e).toggleHeading({ level: 1 }).run() },
    { label: t("Section heading"), icon: "type-h2", active: (e) => e.isActive("heading", { level: 2 }), run: (e) => chain(e).toggleHeading({ level: 2 }).run() },
    { label: t("Bold ({shortcut})", [shortcut("b", false, mac)]), icon: "type-bold", active: (e) => e.isActive("bold"), run: (e) => chain(e).toggleBold().run() },
    { label: t("Italic ({shortcut})", [shortcut("i", false, mac)]), icon: "type-italic", active: (e) => e.isActive("italic"), run: (e) => chain(e).toggleItalic().run() },
    { label: t("Underline ({shortcut})", [shortcut("u", false, mac)]), icon: "type-underline", active: (e) => e.isActive("underline"), run: (e) => chain(e).toggleUnderline().run() },
    { label: t("Strikethrough ({shortcut})", [shortcut("x", true, mac)]), icon: "type-strikethrough", active: (e) => e.isActive("strike"), run: (e) => chain(e).toggleStrike().run() },
    { label: t("Highlight"), icon: "highlighter", active: (e) => e.isActive("highlight"), run: (e) => chain(e).toggleHighlight().run() },
    { label: t("Bulleted list"), icon: "list-ul", active: (e) => e.isActive("bulletList"), run: (e) => chain(e).toggleBulletList().run() },
    { label: t("Numbered list"), icon: "list-ol", active: (e) => e.isActive("orderedList"), run: (e) => chain(e).toggleOrderedList().run() },
    { label: t("Undo ({shortcut})", [shortcut("z", false, mac)]), icon: "arrow-counterclockwise", run: (e) => chain(e).undo().run(), enabled: (e) => e.can().undo() },
    { label: t("Redo ({shortcut})", [shortcut("z", true, mac)]), icon: "arrow-clockwise", run: (e) => chain(e).redo().run(), enabled: (e) => e.can().redo() },
  ];
}

@customElement("velmora-script-editor")
export class ScriptEditor extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      min-height: 0;
      border: 1px solid var(--sl-color-neutral-300);
      border-radius: var(--sl-border-radius-medium);
      background: var(--sl-color-neutral-0);
    }
    [role="toolbar"] {
      display: flex;
      flex-wrap: wrap;
      align-items: center;
      gap: 2px;
      padding: var(--sl-spacing-2x-small);
      border-bottom: 1px solid var(--sl-color-neutral-200);
    }
    [role="toolbar"] button {
      display: inline-flex;
      align-items: center;
      justify-content: center;
      width: 2rem;
      height: 2rem;
      font-size: 1.05rem;
      color: var(--sl-color-neutral-700);
      background: none;
      border: 0;
      border-radius: var(--sl-border-radius-small);
      cursor: pointer;
    }
    [role="toolbar"] button:hover:not(:disabled) {
      background: var(--sl-color-neutral-100);
    }
    [role="toolbar"] button[aria-pressed="true"] {
      color: var(--sl-color-primary-700);
      background: var(--sl-color-primary-100);
    }
    [role="toolbar"] button:disabled {
      opacity: 0.4;
      cursor: default;
    }
    [role="toolbar"] button:focus-visible {
      outline: var(--sl-focus-ring);
    }
    .gap {
      width: 1px;
      height: 1.25rem;
      margin: 0 var(--sl-spacing-2x-small);
      background: var(--sl-color-neutral-200);
    }
    .tools {
      margin-inline-start: auto;
      display: flex;
      gap: var(--sl-spacing-2x-small);
    }
    .scroll {
      flex: 1;
      min-height: 0;
      overflow: auto;
      cursor: text;
    }
    .page {
      margin: 0 auto;
      padding: var(--sl-spacing-medium) var(--sl-spacing-large);
      font-size: var(--sl-font-size-large);
      line-height: 1.6;
    }
    .ProseMirror {
      outline: none;
      min-height: 10rem;
      white-space: pre-wrap;
      word-wrap: break-word;
    }
    .ProseMirror p {
      margin: 0 0 0.75em;
    }
    .ProseMirror h1 {
      font-size: 1.6em;
      margin: 0.4em 0;
    }
    .ProseMirror h2 {
      font-size: 1.3em;
      margin: 0.4em 0;
    }
    .ProseMirror h3 {
      font-size: 1.1em;
      margin: 0.4em 0;
    }
    .ProseMirror li p {
      margin: 0.2em 0;
    }
    .ProseMirror mark {
      background: var(--sl-color-warning-200);
      color: inherit;
    }
    .ProseMirror p.is-editor-empty:first-child::before {
      content: attr(data-placeholder);
      float: left;
      height: 0;
      pointer-events: none;
      color: var(--sl-color-neutral-500);
    }
    .ProseMirror[contenteditable="false"] {
      color: var(--sl-color-neutral-500);
    }
  `;

  /** The document to start from; read once, when the editor is made. */
  @property({ attribute: false }) content: readonly ScriptBlock[] = [];
  @property() placeholder = "";
  @property({ type: Boolean }) disabled = false;
  @property({ type: Boolean }) override autofocus = false;
  /** The page's width in characters, as the prompter shows lines. */
  @property({ type: Number }) lineLength: number | null = null;
  @property({ attribute: false }) ondocumentchange: ((blocks: ScriptBlock[]) => void) | undefined;
  @property({ attribute: false }) onsave: (() => void) | undefined;

  // Bumped on every transaction so the toolbar shows the state at the cursor.
  @state() private version = 0;
  @query(".surface") private surface!: HTMLElement;
  #editor: Editor | undefined;
  #tools = toolbarTools();

  /** The editor itself, for the screen's own tests and tools. */
  get editor(): Editor | undefined {
    return this.#editor;
  }

  override firstUpdated(): void {
    const host = this;
    const keys = Extension.create({
      name: "scriptKeys",
      addKeyboardShortcuts() {
        return {
          "Mod-s": () => {
            host.onsave?.();
            return true;
          },
          "Mod-Shift-x": () => this.editor.commands.toggleStrike(),
        };
      },
    });
    this.#editor = new Editor({
      element: this.surface,
      extensions: [
        ...editorExtensions(StarterKit, Highlight),
        Placeholder.configure({ placeholder: () => this.placeholder || t("Write your script here.") }),
        keys,
      ],
      content: blocksToHtml([...this.content]),
      editable: !this.disabled,
      autofocus: this.autofocus ? "end" : false,
      textDirection: "auto",
      editorProps: {
        attributes: { role: "textbox", "aria-multiline": "true", "aria-label": t("Script text") },
      },
      onUpdate: ({ editor }) => this.ondocumentchange?.(readBack(editor.state.doc)),
      onTransaction: () => this.version++,
      onFocus: () => this.version++,
    });
  }

  override updated(changed: Map<string, unknown>): void {
    if (changed.has("disabled") && this.#editor && this.#editor.isEditable === this.disabled) this.#editor.setEditable(!this.disabled, false);
    if (changed.has("placeholder") && this.#editor) this.#editor.view.dispatch(this.#editor.state.tr.setMeta("placeholder", true));
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#editor?.destroy();
    this.#editor = undefined;
  }

  override connectedCallback(): void {
    super.connectedCallback();
    // Moved in the page: the editor is made again from what it held.
    if (this.hasUpdated && !this.#editor) {
      this.content = this.blocks();
      this.requestUpdate();
      void this.updateComplete.then(() => this.firstUpdated());
    }
  }

  /** The current document; the content given when the editor doesn't exist yet. */
  blocks(): ScriptBlock[] {
    return this.#editor ? readBack(this.#editor.state.doc) : [...this.content];
  }

  override focus(): void {
    this.#editor?.commands.focus();
  }

  isEmpty(): boolean {
    return this.#editor ? !/\S/.test(this.#editor.state.doc.textContent) : this.content.length === 0;
  }

  /** Replaces the whole document with a loaded one, which undo does not go back past. */
  setDocument(blocks: readonly ScriptBlock[]): void {
    this.content = [...blocks];
    const editor = this.#editor;
    if (!editor) return;
    editor
      .chain()
      .command(({ tr }) => {
        tr.setMeta("addToHistory", false);
        return true;
      })
      .setContent(blocksToHtml([...blocks]), { emitUpdate: false })
      .run();
  }

  /**
   * Ends the current undo step here: what is typed next is undone on its own, so undoing back to
   * a saved document stops on it, however soon after the save the typing went on.
   */
  markSavePoint(): void {
    const editor = this.#editor;
    if (editor) editor.view.dispatch(closeHistory(editor.state.tr));
  }

  /** Empties the editor as one step that can be undone, and focuses it. */
  clear(): void {
    this.#editor?.chain().clearContent(true).focus().run();
  }

  /** Puts a document in at the cursor, or after the list the cursor ends; an empty editor takes it whole. */
  insertBlocks(blocks: readonly ScriptBlock[]): void {
    const editor = this.#editor;
    if (!editor || blocks.length === 0) return;
    const markup = blocksToHtml([...blocks]);
    if (this.isEmpty()) {
      editor.chain().setContent(markup, { emitUpdate: true }).focus("end").run();
      return;
    }
    const { selection } = editor.state;
    const $from = selection.$from;
    const atNestedEnd = selection.empty && $from.depth > 1 && $from.parentOffset === $from.parent.content.size;
    if (atNestedEnd) editor.chain().insertContentAt($from.after(1), markup).focus().run();
    else editor.chain().insertContent(markup).focus().run();
  }

  /** Selects the occurrence of `quote` nearest the character `near` of the document's text; false when there is none. */
  selectQuote(quote: string, near: number): boolean {
    const editor = this.#editor;
    if (!editor || !quote) return false;
    // The document's text with the editor position of every character.
    let text = "";
    const positions: number[] = [];
    editor.state.doc.descendants((node, pos) => {
      if (node.isTextblock && text) {
        text += "\n\n";
        positions.push(pos, pos);
      }
      if (node.isText) {
        const value = node.text ?? "";
        for (let i = 0; i < value.length; i++) positions.push(pos + i);
        text += value;
      } else if (node.type.name === "hardBreak") {
        text += "\n";
        positions.push(pos);
      }
      return true;
    });
    let best = -1;
    for (let at = text.indexOf(quote); at >= 0; at = text.indexOf(quote, at + 1)) {
      if (best < 0 || Math.abs(at - near) < Math.abs(best - near)) best = at;
    }
    if (best < 0) return false;
    const from = positions[best]!;
    const to = positions[best + quote.length - 1]! + 1;
    editor.chain().focus().setTextSelection({ from, to }).scrollIntoView().run();
    return true;
  }

  /** The text of the current paragraph from its start to the cursor. */
  textBeforeCursor(): string {
    const editor = this.#editor;
    if (!editor) return "";
    const $from = editor.state.selection.$from;
    return $from.parent.textBetween(0, $from.parentOffset, "\n", "\n");
  }

  /** Inserts dictated text at the cursor, a line break starting a new paragraph, spaced to fit its neighbours. */
  insertText(text: string): void {
    const editor = this.#editor;
    if (!editor) return;
    const { $from, $to } = editor.state.selection;
    const before = $from.parent.textBetween(Math.max(0, $from.parentOffset - 1), $from.parentOffset, "\n", "\n");
    const after = $to.parent.textBetween($to.parentOffset, Math.min($to.parent.content.size, $to.parentOffset + 1), "\n", "\n");
    const pieces = dictationPieces(text, before, after);
    if (!pieces) return;
    let chain = editor.chain().focus();
    pieces.forEach((piece, i) => {
      if (i > 0) chain = chain.splitBlock();
      if (piece) chain = chain.insertContent({ type: "text", text: piece });
    });
    chain.scrollIntoView().run();
  }

  #renderTool(tool: Tool) {
    const editor = this.#editor;
    const active = editor && tool.active ? tool.active(editor) : undefined;
    const enabled = editor !== undefined && !this.disabled && (tool.enabled ? tool.enabled(editor) : true);
    return html`<button
      type="button"
      aria-label=${tool.label}
      title=${tool.label}
      aria-pressed=${active === undefined ? nothing : String(active)}
      ?disabled=${!enabled}
      @mousedown=${(event: MouseEvent) => event.preventDefault()}
      @click=${() => editor && tool.run(editor)}
    >
      <sl-icon name=${tool.icon}></sl-icon>
    </button>`;
  }

  override render() {
    void this.version;
    const tools = this.#tools;
    const width = this.lineLength ? `max-width: ${this.lineLength}ch` : "";
    return html`<div role="toolbar" aria-label=${t("Formatting")}>
        ${tools.slice(0, 2).map((tool) => this.#renderTool(tool))}
        <span class="gap"></span>
        ${tools.slice(2, 7).map((tool) => this.#renderTool(tool))}
        <span class="gap"></span>
        ${tools.slice(7, 9).map((tool) => this.#renderTool(tool))}
        <span class="gap"></span>
        ${tools.slice(9).map((tool) => this.#renderTool(tool))}
        <div class="tools"><slot name="tools"></slot></div>
      </div>
      <slot name="banner"></slot>
      <div class="scroll" @mousedown=${this.#focusOnEmpty}>
        <div class="page surface" style=${width}></div>
      </div>`;
  }

  // A click below the text puts the cursor at its end.
  #focusOnEmpty = (event: MouseEvent) => {
    if (event.target === event.currentTarget || event.target === this.surface) {
      event.preventDefault();
      this.#editor?.commands.focus("end");
    }
  };
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-script-editor": ScriptEditor;
  }
}
