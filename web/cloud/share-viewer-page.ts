import "./viewer/viewer-page";

// The page of a share link, /s/{token} or /e/{token} (made for embedding),
// outside the desktop program.
export function start(target: Element, code: string): void {
  const query = new URLSearchParams(location.search);
  const page = document.createElement("velmora-share-viewer-page");
  page.token = code;
  page.embedded = location.pathname.startsWith("/e/") || query.has("embed");
  page.preview = query.has("preview");
  target.replaceChildren(page);
}
