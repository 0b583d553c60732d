import { mountPlaceholderPage } from "../app/placeholder";

// Placeholder for the watch page of a broadcast (a web-only page).
export function start(target: Element, code: string): void {
  mountPlaceholderPage(target, "velmora-watch-page", { code });
}
