import { mountPlaceholderPage } from "../app/placeholder";
import { isDesktopApp } from "../app/platform";
import { showWhenDrawn } from "../app/show-window";

// Placeholder for the guest page that joins a relay session as camera, remote
// or prompter. Like the application it shows its own window once drawn.
export function start(target: Element, room: string, inApp: boolean): void {
  mountPlaceholderPage(target, "velmora-join-page", { room, "in-app": String(inApp) });
  if (isDesktopApp()) void showWhenDrawn();
}
