import { mountPlaceholderPage } from "../app/placeholder";

// Placeholder for the viewer of a shared link (a web-only page).
export function start(target: Element, code: string): void {
  mountPlaceholderPage(target, "velmora-share-viewer-page", { code });
}
