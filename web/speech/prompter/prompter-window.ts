import { invoke, onWindowDestroyed, type UnlistenFn } from "../../../framework/page/index";
import { appTarget } from "../../base/platform";
import { fullscreenPosition } from "../../base/fullscreen-position";
import { currentWindowLabel } from "../../base/bridge";
import { t } from "../../i18n/index";
import { failureText } from "../listen/types";

// The separate prompter window, driven from the main window, which alone may
// create it and set its flags. Going full screen is the prompter page's own call.

const LABEL = "prompter";

interface Point {
  x: number;
  y: number;
}
interface Monitor {
  name: string | null;
  size: { width: number; height: number };
  position: Point;
  scaleFactor: number;
}

export interface WindowPlace {
  width: number;
  height: number;
  x: number;
  y: number;
}

/** Where the window goes in an area (logical pixels): centred, 40 px from the top, at most 1100 × 520. */
export function prompterPlace(area: { x: number; y: number; width: number; height: number }): WindowPlace {
  const width = Math.round(Math.min(1100, area.width * 0.7));
  const height = Math.round(Math.min(520, area.height * 0.45));
  return { width, height, x: Math.round(area.x + (area.width - width) / 2), y: Math.round(area.y + 40) };
}

async function prompterExists(): Promise<boolean> {
  const labels = await invoke<string[]>("plugin:window|get_all_windows").catch(() => [] as string[]);
  return Array.isArray(labels) && labels.includes(LABEL);
}

let stopWatching: UnlistenFn | null = null;

async function watchClosed(onClosed: () => void): Promise<void> {
  stopWatching?.();
  const stop = await onWindowDestroyed((label) => {
    if (label !== LABEL) return;
    stop();
    if (stopWatching === stop) stopWatching = null;
    onClosed();
  });
  stopWatching = stop;
}

/** Raises the prompter window, or creates it on `display` (a display name; "" for none). */
export async function openPrompterWindow(onTop: boolean, display: string, hidden: boolean, onClosed: () => void): Promise<void> {
  try {
    if (await prompterExists()) {
      await invoke("plugin:window|set_always_on_top", { label: LABEL, value: onTop });
      await invoke("plugin:window|set_focus", { label: LABEL });
      if (!stopWatching) await watchClosed(onClosed);
      return;
    }
    const monitors = await invoke<Monitor[]>("plugin:window|available_monitors").catch(() => [] as Monitor[]);
    const chosen = display !== "" ? (monitors.find((m) => m.name === display) ?? null) : null;
    const area =
      chosen ?? (await invoke<Monitor | null>("plugin:window|current_monitor", { label: currentWindowLabel() }).catch(() => null)) ?? null;
    const logical = area
      ? {
          x: area.position.x / area.scaleFactor,
          y: area.position.y / area.scaleFactor,
          width: area.size.width / area.scaleFactor,
          height: area.size.height / area.scaleFactor,
        }
      : { x: 0, y: 0, width: 1280, height: 800 };
    const place = prompterPlace(logical);
    const url = chosen ? `index.html?fullscreen=${chosen.position.x},${chosen.position.y}` : "index.html";
    await watchClosed(onClosed);
    await invoke("plugin:webview|create_webview_window", {
      options: { label: LABEL, url, title: t("Prompter"), ...place, alwaysOnTop: onTop, visible: false, focus: true },
    });
    if (hidden) await invoke("plugin:window|set_content_protected", { label: LABEL, value: true });
  } catch (error) {
    throw new Error(t("Couldn't open the prompter window: {e.payload}", [failureText(error)]));
  }
}

/** Closes the prompter window if it is open. */
export async function closePrompterWindow(): Promise<void> {
  if (await prompterExists()) await invoke("plugin:window|close", { label: LABEL }).catch(() => {});
}

export async function keepPrompterOnTop(onTop: boolean): Promise<boolean> {
  await invoke("plugin:window|set_always_on_top", { label: LABEL, value: onTop });
  return true;
}

export async function protectPrompterWindow(hidden: boolean): Promise<void> {
  await invoke("plugin:window|set_content_protected", { label: LABEL, value: hidden });
}

/** The displays that have a name, for a full-screen choice per display. */
export async function prompterDisplays(): Promise<Monitor[]> {
  const monitors = await invoke<Monitor[]>("plugin:window|available_monitors").catch(() => [] as Monitor[]);
  return monitors.filter((m) => typeof m.name === "string" && m.name !== "");
}

/** Whether windows can be kept above others; this system answers through an app command, and yes when it can't. */
export async function canKeepWindowsAbove(): Promise<boolean> {
  if (appTarget() !== "linux") return true;
  try {
    return (await invoke<boolean>("can_keep_windows_above")) !== false;
  } catch {
    return true;
  }
}

/** The display position a prompter page was opened to fill, from its query. */
export function fullscreenTarget(search: string): Point | null {
  return fullscreenPosition(search);
}
