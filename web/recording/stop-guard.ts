import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { t } from "../i18n/index";

// The question before leaving a screen that still records.

export interface StopGuardTexts {
  text: string;
  stopLabel: string;
}

/** Asks "Stop recording?"; resolves true for stopping, false for staying. */
export function askToStop(texts: StopGuardTexts): Promise<boolean> {
  return new Promise((resolve) => {
    const dialog = document.createElement("sl-dialog") as SlDialog;
    dialog.label = t("Stop recording?");
    dialog.className = "velmora-stop-guard";
    dialog.append(document.createTextNode(texts.text));
    let answer = false;
    const button = (label: string, variant: "default" | "primary", stop: boolean) => {
      const element = document.createElement("sl-button");
      element.slot = "footer";
      element.variant = variant;
      element.textContent = label;
      element.style.marginInlineStart = "0.5rem";
      element.addEventListener("click", () => {
        answer = stop;
        void dialog.hide();
      });
      return element;
    };
    dialog.append(button(t("Keep recording"), "default", false), button(texts.stopLabel, "primary", true));
    dialog.addEventListener("sl-after-hide", (event) => {
      if (event.target !== dialog) return;
      dialog.remove();
      resolve(answer);
    });
    document.body.append(dialog);
    void dialog.show();
  });
}

export const cameraStopTexts = (): StopGuardTexts => ({ text: t("It's still recording. Stop now and save it, or keep recording?"), stopLabel: t("Stop and save") });
export const takeStopTexts = (): StopGuardTexts => ({
  text: t("It's still recording. Stop now and choose how to save it, or keep recording?"),
  stopLabel: t("Stop and choose how to save"),
});
