import { mountPlaceholderPage } from "../app/placeholder";

// Placeholder for the page a browser sign-in returns to (a web-only page).
export function start(target: Element): void {
  mountPlaceholderPage(target, "velmora-sign-in-return-page");
}
