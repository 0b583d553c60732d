// OpenDocument text (.odt): the body of content.xml is turned into simple HTML
// and read like any other HTML, with marks taken from the named text styles.

import { htmlToBlocks } from "./html";
import type { MarkName, ScriptBlock } from "./model";
import { readZipEntries } from "./zip";

const NS = {
  office: "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
  style: "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
  text: "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
  fo: "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0",
  table: "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
  draw: "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0",
} as const;
type Prefix = keyof typeof NS;

function is(el: Element, prefix: Prefix, local: string): boolean {
  if (el.namespaceURI === NS[prefix]) return el.localName === local;
  return el.nodeName === `${prefix}:${local}`;
}

function attr(el: Element, prefix: Prefix, local: string): string | null {
  return el.getAttributeNS(NS[prefix], local) ?? el.getAttribute(`${prefix}:${local}`);
}

function* descendants(root: Node): Generator<Element> {
  for (let child = root.firstChild; child; child = child.nextSibling) {
    if (child.nodeType !== 1) continue;
    yield child as Element;
    yield* descendants(child);
  }
}

function childElements(el: Element): Element[] {
  const out: Element[] = [];
  for (let child = el.firstChild; child; child = child.nextSibling) if (child.nodeType === 1) out.push(child as Element);
  return out;
}

interface Styles {
  marks: Map<string, MarkName[]>;
  /** Per list style: whether each level (0-based) is numbered. */
  lists: Map<string, boolean[]>;
}

function readStyles(doc: Document, into: Styles) {
  for (const el of descendants(doc)) {
    if (is(el, "style", "style")) {
      const name = attr(el, "style", "name");
      const props = childElements(el).find((c) => is(c, "style", "text-properties"));
      if (!name || !props) continue;
      const marks: MarkName[] = [];
      if (attr(props, "fo", "font-weight") === "bold") marks.push("bold");
      if (attr(props, "fo", "font-style") === "italic") marks.push("italic");
      const underline = attr(props, "style", "text-underline-style");
      if (underline && underline !== "none") marks.push("underline");
      const strike = attr(props, "style", "text-line-through-style");
      if (strike && strike !== "none") marks.push("strike");
      into.marks.set(name, marks);
    } else if (is(el, "text", "list-style")) {
      const name = attr(el, "style", "name");
      if (!name) continue;
      const levels: boolean[] = [];
      for (const level of childElements(el)) {
        const n = Number(attr(level, "text", "level"));
        if (!Number.isInteger(n) || n < 1 || n > 10) continue;
        levels[n - 1] = is(level, "text", "list-level-style-number");
      }
      into.lists.set(name, levels);
    }
  }
}

const skipped: Array<[Prefix, string]> = [
  ["text", "note"],
  ["office", "annotation"],
  ["text", "tracked-changes"],
  ["text", "sequence-decls"],
  ["draw", "frame"],
  ["text", "bookmark"],
  ["text", "bookmark-start"],
  ["text", "bookmark-end"],
  ["text", "soft-page-break"],
  ["text", "table-of-content"],
  ["text", "alphabetical-index"],
];

const markTag: Record<MarkName, string> = {
  bold: "b",
  italic: "i",
  underline: "u",
  strike: "s",
  highlight: "mark",
};

function escape(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

function bodyToHtml(body: Element, styles: Styles): string {
  const wrap = (styleName: string | null, inner: string) => {
    const marks = styleName ? styles.marks.get(styleName) : undefined;
    if (!marks?.length) return inner;
    return (
      marks.map((m) => `<${markTag[m]}>`).join("") +
      inner +
      [...marks].reverse().map((m) => `</${markTag[m]}>`).join("")
    );
  };
  const convert = (node: Node, listStyle: string | null, depth: number): string => {
    if (node.nodeType === 3) return escape(node.nodeValue ?? "");
    if (node.nodeType !== 1) return "";
    const el = node as Element;
    if (skipped.some(([p, l]) => is(el, p, l))) return "";
    const inner = (style = listStyle, d = depth) => {
      let out = "";
      for (let c = el.firstChild; c; c = c.nextSibling) out += convert(c, style, d);
      return out;
    };
    if (is(el, "text", "h")) {
      const level = Math.min(6, Math.max(1, Number(attr(el, "text", "outline-level")) || 1));
      return `<h${level}>${inner()}</h${level}>`;
    }
    if (is(el, "text", "p")) return `<p>${wrap(attr(el, "text", "style-name"), inner())}</p>`;
    if (is(el, "text", "span")) return wrap(attr(el, "text", "style-name"), inner());
    if (is(el, "text", "s")) return " ".repeat(Math.max(1, Number(attr(el, "text", "c")) || 1));
    if (is(el, "text", "tab")) return " ";
    if (is(el, "text", "line-break")) return "<br>";
    if (is(el, "text", "list")) {
      const style = attr(el, "text", "style-name") ?? listStyle;
      const numbered = style ? styles.lists.get(style)?.[depth] === true : false;
      const tag = numbered ? "ol" : "ul";
      return `<${tag}>${inner(style, depth + 1)}</${tag}>`;
    }
    if (is(el, "text", "list-item") || is(el, "text", "list-header")) return `<li>${inner()}</li>`;
    return inner();
  };
  return convert(body, null, 0);
}

function parseXml(bytes: Uint8Array): Document | null {
  const doc = new DOMParser().parseFromString(new TextDecoder().decode(bytes), "application/xml");
  if (!doc.documentElement || doc.getElementsByTagName("parsererror").length) return null;
  return doc;
}

export async function readOdt(name: string, bytes: Uint8Array): Promise<ScriptBlock[]> {
  const unreadable = `"${name}" isn't an OpenDocument file that can be read.`;
  let entries: Map<string, Uint8Array>;
  try {
    entries = readZipEntries(bytes, (n) => n === "content.xml" || n === "styles.xml");
  } catch {
    throw new Error(unreadable);
  }
  const contentBytes = entries.get("content.xml");
  if (!contentBytes) throw new Error(unreadable);
  const content = parseXml(contentBytes);
  if (!content) throw new Error(unreadable);
  const styles: Styles = { marks: new Map(), lists: new Map() };
  const stylesBytes = entries.get("styles.xml");
  const stylesDoc = stylesBytes ? parseXml(stylesBytes) : null;
  // content.xml is read last so its styles replace same-named ones.
  if (stylesDoc) readStyles(stylesDoc, styles);
  readStyles(content, styles);
  let body: Element | undefined;
  for (const el of descendants(content)) {
    if (is(el, "office", "text")) {
      body = el;
      break;
    }
  }
  if (!body) throw new Error("This document has no text.");
  return htmlToBlocks(bodyToHtml(body, styles));
}
