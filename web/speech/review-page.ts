import { mountPlaceholderPage } from "../app/placeholder";

// Placeholder for the script review page of a shared review link (a web-only page).
export function start(target: Element, code: string): void {
  mountPlaceholderPage(target, "velmora-review-page", { code });
}
