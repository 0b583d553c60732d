import { mountPlaceholderPage } from "../app/placeholder";

// Placeholder for the hosted video library pages (web-only).
export function start(target: Element, base: string): void {
  mountPlaceholderPage(target, "velmora-hosted-library-page", { base });
}
