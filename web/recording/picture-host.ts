// The Create screen's part for pictures: a picked picture shows in the picture
// editor, and the library's "New drawing" opens the dialog for its folder.
import { html, nothing, type ReactiveControllerHost } from "lit";
import { screens } from "../base/screens";
import type { ImageEditor } from "../library/image-editor/image-editor";

// The editor and its dialog load when a picture is first opened or drawn, not with the screen.
let editorLoaded: Promise<unknown> | undefined;
const loadEditor = () => (editorLoaded ??= import("../library/image-editor/image-editor"));
let dialogLoaded: Promise<unknown> | undefined;
const loadDialog = () => (dialogLoaded ??= import("../library/image-editor/new-drawing-dialog"));

let editor: ImageEditor | undefined;

/**
 * The editor element for `path`; one element is kept, so the screen's re-renders don't reopen the
 * picture. Until the editor's code has arrived there is nothing to show, and `host` renders again
 * once it has.
 */
export function pictureEditor(path: string, host: ReactiveControllerHost) {
  if (!customElements.get("velmora-image-editor")) {
    loadEditor().then(
      () => host.requestUpdate(),
      (error: unknown) => console.error("The picture editor didn't load.", error),
    );
    return nothing;
  }
  editor ??= document.createElement("velmora-image-editor");
  editor.style.flex = "1";
  editor.style.minWidth = "0";
  editor.style.padding = "var(--sl-spacing-medium)";
  editor.style.boxSizing = "border-box";
  if (editor.path !== path) editor.path = path;
  editor.onsaved = (saved) => {
    if (saved !== path) screens.picked = { kind: "media", path: saved };
  };
  return html`${editor}`;
}

/** Opens "New drawing" on the screen's "library-add" events of kind "draw"; answers the stop. */
export function watchNewDrawings(host: HTMLElement): () => void {
  const onAdd = (event: Event) => {
    const detail = (event as CustomEvent<{ how: string; folder: string }>).detail;
    if (detail?.how !== "draw") return;
    event.stopPropagation();
    void loadDialog().then(
      () => openDrawingDialog(host, detail.folder),
      (error: unknown) => console.error("The drawing dialog didn't load.", error),
    );
  };
  host.addEventListener("library-add", onAdd);
  return () => host.removeEventListener("library-add", onAdd);
}

function openDrawingDialog(host: HTMLElement, folder: string): void {
  let dialog = host.ownerDocument.querySelector("velmora-new-drawing-dialog");
  if (!dialog) {
    dialog = host.ownerDocument.createElement("velmora-new-drawing-dialog");
    host.ownerDocument.body.append(dialog);
  }
  dialog.oncreated = (path) => void screens.leave(() => (screens.picked = { kind: "media", path }));
  dialog.open(folder);
}
