// The editor's extensions that shape the document: what a script can hold and nothing more.
import type Highlight from "@tiptap/extension-highlight";
import type StarterKit from "@tiptap/starter-kit";

/** The kit without code, quotes, rules or links, and with highlight; the caller passes the two modules so tests can build the schema alone. */
export function editorExtensions(kit: typeof StarterKit, highlight: typeof Highlight) {
  return [
    kit.configure({
      code: false,
      codeBlock: false,
      blockquote: false,
      horizontalRule: false,
      link: false,
      heading: { levels: [1, 2, 3] },
    }),
    highlight,
  ];
}
