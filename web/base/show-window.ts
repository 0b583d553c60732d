import { currentWindow, isInApp } from "../../framework/page/index";

/**
 * Resolves once the page has drawn: after two animation frames, or after
 * 250 ms, since a hidden window may never get a frame. A page whose window is
 * hidden gets no frames at all: its content is laid out and drawn as the window
 * appears, so there is nothing to wait for.
 */
export function whenDrawn(): Promise<void> {
  if (document.visibilityState === "hidden") return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 250);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(timer);
        resolve();
      }),
    );
  });
}

/**
 * Windows start hidden; the page shows and focuses its own window once it has
 * something on screen, so the user never sees an empty frame. In a plain
 * browser there is no window to show.
 */
export async function showWhenDrawn(): Promise<void> {
  if (!isInApp()) return;
  await whenDrawn();
  const win = currentWindow();
  try {
    await win.show();
    await win.setFocus();
  } catch {
    // A window that cannot be shown or focused stays as it is.
  }
}
