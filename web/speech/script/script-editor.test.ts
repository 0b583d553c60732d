// @vitest-environment happy-dom
import { Editor } from "@tiptap/core";
import Highlight from "@tiptap/extension-highlight";
import StarterKit from "@tiptap/starter-kit";
import { afterEach, describe, expect, it } from "vitest";
import { editorExtensions } from "./editor-schema";
import { readBack } from "./editor-read-back";
import { blocksToHtml } from "./html";
import type { MarkName, ScriptBlock, TextRun } from "./model";
import { ScriptEditor, toolbarTools } from "./script-editor";

const r = (text: string, ...marks: MarkName[]): TextRun => ({ text, marks });
const p = (...runs: TextRun[]): ScriptBlock => ({ type: "paragraph", runs });

let editors: Editor[] = [];
afterEach(() => {
  editors.forEach((editor) => editor.destroy());
  editors = [];
});

function editorWith(html: string): Editor {
  const editor = new Editor({ element: document.createElement("div"), extensions: editorExtensions(StarterKit, Highlight), content: html });
  editors.push(editor);
  return editor;
}

describe("reading the editor back", () => {
  it.each<[string, string, ScriptBlock[]]>([
    ["nested lists are read after their item, numbered from their own start",
      '<ol start="3"><li><p>three</p><ul><li><p>dot</p></li></ul></li><li><p>four</p><ol start="7"><li><p>seven</p></li><li><p>eight</p></li></ol></li></ol>',
      [{ type: "ordered", n: 3, runs: [r("three")] }, { type: "bullet", runs: [r("dot")] }, { type: "ordered", n: 4, runs: [r("four")] },
        { type: "ordered", n: 7, runs: [r("seven")] }, { type: "ordered", n: 8, runs: [r("eight")] }]],
    ["empty items are dropped and the count goes on without them",
      "<ol><li><p>one</p></li><li><p></p></li><li><p>two</p></li></ol>",
      [{ type: "ordered", n: 1, runs: [r("one")] }, { type: "ordered", n: 2, runs: [r("two")] }]],
    ["an item's paragraphs are joined by a line break",
      "<ul><li><p>first</p><p>second</p></li></ul>",
      [{ type: "bullet", runs: [r("first\nsecond")] }]],
    ["hard breaks are line-break runs and runs merge across them",
      "<p><strong>a<br>b</strong> c<br><br>d</p>",
      [p(r("a\nb", "bold"), r(" c\n\nd"))]],
    ["all five marks are kept, in their order",
      "<p><mark><s><u><em><strong>x</strong></em></u></s></mark></p>",
      [p(r("x", "bold", "italic", "underline", "strike", "highlight"))]],
    ["headings keep levels 1 to 3, empty ones go, blank paragraphs go",
      "<h1>Title</h1><h3>Small</h3><h2></h2><p>   </p><p>text</p>",
      [{ type: "heading", level: 1, runs: [r("Title")] }, { type: "heading", level: 3, runs: [r("Small")] }, p(r("text"))]],
  ])("%s", (_name, html, expected) => {
    expect(readBack(editorWith(html).state.doc)).toEqual(expected);
  });

  it("reads back what it was given for every kind of block", () => {
    const document: ScriptBlock[] = [
      { type: "heading", level: 2, runs: [r("Part")] },
      p(r("plain "), r("bold", "bold"), r(" and "), r("marked", "highlight")),
      { type: "bullet", runs: [r("a")] },
      { type: "bullet", runs: [r("b\nc")] },
      { type: "ordered", n: 5, runs: [r("five")] },
    ];
    expect(readBack(editorWith(blocksToHtml(document)).state.doc)).toEqual(document);
  });

  it("has no code, quotes, rules or links", () => {
    const editor = editorWith("<pre><code>x</code></pre><blockquote><p>q</p></blockquote><hr><p><a href='https://x'>link</a> <code>c</code></p>");
    expect(Object.keys(editor.schema.nodes).sort()).toEqual(["bulletList", "doc", "hardBreak", "heading", "listItem", "orderedList", "paragraph", "text"]);
    expect(Object.keys(editor.schema.marks).sort()).toEqual(["bold", "highlight", "italic", "strike", "underline"]);
    expect(readBack(editor.state.doc)).toEqual([p(r("x")), p(r("q")), p(r("link c"))]);
  });
});

describe("the toolbar", () => {
  it.each<[string, boolean, string[]]>([
    ["Linux key names", false, ["Title", "Section heading", "Bold (Ctrl+B)", "Italic (Ctrl+I)", "Underline (Ctrl+U)", "Strikethrough (Ctrl+Shift+X)", "Highlight", "Bulleted list", "Numbered list", "Undo (Ctrl+Z)", "Redo (Ctrl+Shift+Z)"]],
    ["Mac key names", true, ["Title", "Section heading", "Bold (⌘B)", "Italic (⌘I)", "Underline (⌘U)", "Strikethrough (⇧⌘X)", "Highlight", "Bulleted list", "Numbered list", "Undo (⌘Z)", "Redo (⇧⌘Z)"]],
  ])("%s", (_name, mac, labels) => {
    expect(toolbarTools(mac).map((tool) => tool.label)).toEqual(labels);
  });
});

async function mounted(blocks: ScriptBlock[]): Promise<ScriptEditor> {
  const element = document.createElement("velmora-script-editor");
  element.content = blocks;
  document.body.append(element);
  await element.updateComplete;
  return element;
}

describe("ScriptEditor", () => {
  afterEach(() => document.body.replaceChildren());

  it("puts dictated text in with the spaces its neighbours need", async () => {
    const element = await mounted([p(r("ab"))]);
    const editor = element.editor!;
    editor.commands.setTextSelection(2); // between a and b
    element.insertText("and");
    expect(element.blocks()).toEqual([p(r("a and b"))]);
    editor.commands.setTextSelection(editor.state.doc.content.size - 1);
    element.insertText(", then\nNew one");
    expect(element.blocks()).toEqual([p(r("a and b, then")), p(r("New one"))]);
    expect(element.textBeforeCursor()).toBe("New one");
  });

  it("inserts documents at the cursor, after a list ended by the cursor, and whole into an empty editor", async () => {
    const element = await mounted([]);
    expect(element.isEmpty()).toBe(true);
    element.insertBlocks([{ type: "bullet", runs: [r("item")] }]);
    expect(element.blocks()).toEqual([{ type: "bullet", runs: [r("item")] }]);
    element.insertBlocks([p(r("after"))]);
    expect(element.blocks()).toEqual([{ type: "bullet", runs: [r("item")] }, p(r("after"))]);
    element.insertBlocks([]);
    expect(element.blocks()).toHaveLength(2);
  });

  it("clears as one step that undo takes back", async () => {
    const element = await mounted([p(r("keep me"))]);
    element.clear();
    expect(element.isEmpty()).toBe(true);
    element.editor!.commands.undo();
    expect(element.blocks()).toEqual([p(r("keep me"))]);
  });

  it("undoes back to a save point and no further, however soon the typing went on", async () => {
    const element = await mounted([p(r("Hello."))]);
    const editor = element.editor!;
    const typeAtEnd = (text: string) => editor.chain().focus("end").insertContent(text).run();
    typeAtEnd(" Now");
    typeAtEnd(" loud");
    element.markSavePoint();
    // Typed at once, next to the last words: without the save point one undo took both.
    typeAtEnd(" again");
    editor.commands.undo();
    expect(element.blocks()).toEqual([p(r("Hello. Now loud"))]);
    editor.commands.undo();
    expect(element.blocks()).toEqual([p(r("Hello."))]);
  });

  it("selects the quote nearest the given place", async () => {
    const element = await mounted([p(r("one two")), p(r("two three"))]);
    expect(element.selectQuote("two", 12)).toBe(true);
    const { from, to } = element.editor!.state.selection;
    expect(element.editor!.state.doc.textBetween(from, to)).toBe("two");
    expect(from).toBeGreaterThan(9);
    expect(element.selectQuote("four", 0)).toBe(false);
  });
});
