import { invoke } from "../../framework/page/index";
import { syncEngine } from "../cloud/sync-engine";
import { currentWindowLabel } from "./bridge";
import { startCrashReports } from "./crash-reports";
import { keepProjectOnLeave } from "./keep-project";
import { watchNotices } from "./notices";
import { fullscreenPosition } from "./fullscreen-position";
import { closeColorPickers, hoverTooltips, touchTooltips } from "./page-behaviours";
import { appTarget, isDesktopApp } from "./platform";
import { applyTextSize } from "./settings";
import { showWhenDrawn, whenDrawn } from "./show-window";

declare global {
  interface Window {
    VelmoraAndroid?: { drawn?: () => void; setDarkTheme?: (dark: boolean) => void };
  }
}

/** Mounts the window's root into `target` and starts the page around it. */
export async function start(target: Element): Promise<void> {
  const prompter = currentWindowLabel() === "prompter";
  startCrashReports(!prompter);
  if (prompter) {
    await import("./prompter-root");
  } else {
    await import("./main-root");
    applyTextSize();
  }
  target.replaceChildren(document.createElement(prompter ? "velmora-prompter-root" : "velmora-main-root"));
  if (!prompter) {
    keepProjectOnLeave();
    syncEngine.start();
  }
  watchNotices();
  hoverTooltips();
  touchTooltips();
  closeColorPickers();

  if (isDesktopApp()) {
    await showWhenDrawn();
    const position = prompter ? fullscreenPosition(location.search) : null;
    if (position) {
      await invoke("plugin:window|set_fullscreen_on_monitor", { label: currentWindowLabel(), ...position }).catch(() => {});
    }
  } else if (appTarget() === "android") {
    await whenDrawn();
    window.VelmoraAndroid?.drawn?.();
  }
}
