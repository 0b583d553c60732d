import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { isDesktopApp } from "../base/platform";
import { t } from "../i18n/index";

// The question before leaving a screen that still records.

export interface StopGuardTexts {
  text: string;
  stopLabel: string;
}

export interface GuardChoice<T> {
  label: string;
  value: T;
  variant?: "default" | "primary" | "danger";
}

/**
 * Asks a question before leaving with buttons for the choices; resolves the chosen value,
 * or null when the dialog was closed another way (the user stays).
 */
export function askAmong<T>(label: string, text: string, choices: readonly GuardChoice<T>[]): Promise<T | null> {
  return new Promise((resolve) => {
    const dialog = document.createElement("sl-dialog") as SlDialog;
    dialog.label = label;
    dialog.className = "velmora-stop-guard";
    dialog.append(document.createTextNode(text));
    let answer: T | null = null;
    for (const choice of choices) {
      const element = document.createElement("sl-button");
      element.slot = "footer";
      element.variant = choice.variant ?? "default";
      element.textContent = choice.label;
      element.style.marginInlineStart = "0.5rem";
      element.addEventListener("click", () => {
        answer = choice.value;
        void dialog.hide();
      });
      dialog.append(element);
    }
    dialog.addEventListener("sl-after-hide", (event) => {
      if (event.target !== dialog) return;
      dialog.remove();
      resolve(answer);
    });
    document.body.append(dialog);
    void dialog.show();
  });
}

/** Asks "Stop recording?"; resolves true for stopping, false for staying. */
export async function askToStop(texts: StopGuardTexts): Promise<boolean> {
  const answer = await askAmong(t("Stop recording?"), texts.text, [
    { label: t("Keep recording"), value: false },
    { label: texts.stopLabel, value: true, variant: "primary" },
  ]);
  return answer === true;
}

export const cameraStopTexts = (): StopGuardTexts => ({ text: t("It's still recording. Stop now and save it, or keep recording?"), stopLabel: t("Stop and save") });
export const takeStopTexts = (): StopGuardTexts => ({
  text: t("It's still recording. Stop now and choose how to save it, or keep recording?"),
  stopLabel: t("Stop and choose how to save"),
});

/**
 * Outside the desktop program a page can be closed or reloaded without the leave guard: the
 * browser asks first while `recording()` is true. The answer removes the question.
 */
export function askBeforeUnload(recording: () => boolean): () => void {
  if (isDesktopApp()) return () => {};
  const ask = (event: BeforeUnloadEvent) => {
    if (!recording()) return;
    event.preventDefault();
    // Older engines ask only when a return value is set.
    event.returnValue = "";
  };
  window.addEventListener("beforeunload", ask);
  return () => window.removeEventListener("beforeunload", ask);
}
