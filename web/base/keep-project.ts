import { currentWindow } from "../../framework/page/index";
import { isDesktopApp } from "./platform";
import { screens } from "./screens";

/** How long a close waits for the open project to be saved. */
export const closeSaveLimitMs = 5000;

interface OpenProject {
  readonly dirty: boolean;
  save(): Promise<void>;
  settled(): Promise<void>;
}

// The project store registers itself when a screen first loads it, so the
// page's start doesn't carry the whole project engine; until then nothing is
// ever unsaved.
let openProject: OpenProject | null = null;

export function keepOpenProject(store: OpenProject): void {
  openProject = store;
}

function saveIfDirty(): Promise<void> | undefined {
  if (!openProject?.dirty) return undefined;
  return openProject.save().catch(() => {});
}

/** Saves the open project before the page goes, waiting at most five seconds. */
export async function saveOpenProject(): Promise<void> {
  const saved = Promise.all([saveIfDirty(), openProject?.settled().catch(() => {})]);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, closeSaveLimitMs)));
  await Promise.race([saved, limit]);
  clearTimeout(timer);
}

/**
 * The main page keeps the open project: it saves it when the page is hidden,
 * and holds the window's close until the leave guard agrees and the project
 * is saved (at most five seconds).
 */
export function keepProjectOnLeave(): void {
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") void saveIfDirty();
  });
  window.addEventListener("pagehide", () => void saveIfDirty());
  if (!isDesktopApp()) return;
  currentWindow()
    .onCloseRequested(async (event) => {
      const guard = screens.leaveGuard;
      if (guard) {
        const allowed = await guard().catch(() => false);
        if (allowed !== true) {
          event.preventDefault();
          return;
        }
      }
      await saveOpenProject();
    })
    .catch((error: unknown) => console.warn("Couldn't watch the window's close.", error));
}
