import { invoke } from "../../framework/page/index";
import { currentWindowLabel } from "../base/bridge";
import { startCrashReports } from "./crash-reports";
import { keepProjectOnLeave } from "../base/keep-project";
import { watchNotices } from "../base/notices";
import { releaseVideosOnLeave } from "../base/devices/videos-on-leave";
import { fullscreenPosition } from "../base/fullscreen-position";
import { closeColorPickers, hoverTooltips, touchTooltips } from "./page-behaviours";
import { appTarget, isDesktopApp } from "../base/platform";
import { applyTextSize } from "../base/settings";
import { showWhenDrawn, whenDrawn } from "../base/show-window";

declare global {
  interface Window {
    VelmoraAndroid?: { drawn?: () => void; setDarkTheme?: (dark: boolean) => void };
  }
}

// The window's root starts loading with this module, so that it loads while the router still
// asks which links the program was opened with.
const rootLoaded = currentWindowLabel() === "prompter" ? import("./prompter-root") : import("./main-root");
rootLoaded.catch(() => {});

/** Mounts the window's root into `target` and starts the page around it. */
export async function start(target: Element): Promise<void> {
  const prompter = currentWindowLabel() === "prompter";
  startCrashReports(!prompter);
  await rootLoaded;
  if (!prompter) {
    applyTextSize();
  }
  target.replaceChildren(document.createElement(prompter ? "velmora-prompter-root" : "velmora-main-root"));
  if (!prompter) {
    keepProjectOnLeave();
    // The library sync has much code and nothing to draw: it starts as soon as its code arrives.
    import("../cloud/sync-engine").then(
      ({ syncEngine }) => syncEngine.start(),
      (error: unknown) => console.error("The library sync didn't load.", error),
    );
  }
  watchNotices();
  hoverTooltips();
  touchTooltips();
  closeColorPickers();
  releaseVideosOnLeave();

  if (isDesktopApp()) {
    await showWhenDrawn();
    // The page has shown its window itself (the shell may have shown it first, after waiting long
    // enough for a slow page): whatever is done to the window from now on isn't undone by it.
    document.documentElement.dataset.shown = "";
    const position = prompter ? fullscreenPosition(location.search) : null;
    if (position) {
      await invoke("plugin:window|set_fullscreen_on_monitor", { label: currentWindowLabel(), ...position }).catch(() => {});
    }
  } else if (appTarget() === "android") {
    await whenDrawn();
    window.VelmoraAndroid?.drawn?.();
  }
}
