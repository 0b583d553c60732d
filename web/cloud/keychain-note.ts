import "@shoelace-style/shoelace/dist/components/alert/alert.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import type SlCheckbox from "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property } from "lit/decorators.js";
import { appTarget } from "../base/platform";
import { Tracking } from "../base/reactive";
import { t } from "../i18n/index";
import { keychainState } from "./keychain-state";

export type KeychainNoteAbout = "signIn" | "streamKey" | "both";

/** The name of the system's secret store, as a sentence may begin with it. */
export function keychainStoreName(): string {
  const target = appTarget();
  if (target === "macos") return t("The Keychain");
  if (target === "windows") return t("Windows Credential Manager");
  return t("The system keyring (GNOME Keyring or KWallet)");
}

function affected(about: KeychainNoteAbout): string {
  if (about === "signIn") return t("your sign-in");
  if (about === "streamKey") return t("stream keys");
  return t("your sign-in and stream keys");
}

function cause(): string {
  const store = keychainStoreName();
  const problem = keychainState.problem;
  if (problem === "none")
    return appTarget() === "linux" ? t("No system keyring (GNOME Keyring or KWallet) answered on this computer") : t("{store} didn't answer", [store]);
  if (problem === "locked") return t("{store} is locked, or the request to unlock it was declined", [store]);
  const detail = keychainState.detail.replace(/\.$/, "");
  return detail ? t("{store} gave an error ({detail})", [store, detail]) : t("{store} gave an error", [store]);
}

function meanwhile(about: KeychainNoteAbout): string {
  if (keychainState.keepUnencrypted)
    return t("You chose to save {what} unencrypted in Velmora's own storage on this computer instead.", [affected(about)]);
  if (about === "signIn") return t("You'll stay signed in until Velmora quits. The next time you open Velmora, you'll need to sign in again.");
  if (about === "streamKey")
    return t("Stream keys you save work until Velmora quits. The next time you open Velmora, you'll need to paste them in again.");
  return t(
    "You'll stay signed in, and stream keys will work, until Velmora quits. The next time you open Velmora, you'll need to sign in and paste your keys in again.",
  );
}

/** The main line of the note. */
export function keychainNoteLine(about: KeychainNoteAbout): string {
  return t("{cause}, so Velmora can't keep {what} encrypted. {meanwhile}", [cause(), affected(about), meanwhile(about)]);
}

/** What may fix it. */
export function keychainFixLine(): string {
  const problem = keychainState.problem;
  if (problem === "locked")
    return t("Velmora won't try the keyring again until it restarts. To fix this, restart Velmora and unlock the keyring when asked.");
  if (problem === "none" && appTarget() === "linux")
    return t("To fix this, install GNOME Keyring or KWallet, or make sure it starts when you log in. Then restart Velmora.");
  return t("Restarting Velmora or your computer may fix this.");
}

function keepLabel(about: KeychainNoteAbout): string {
  if (about === "signIn") return t("Keep me signed in on this computer");
  if (about === "streamKey") return t("Save stream keys on this computer");
  return t("Save my sign-in and stream keys on this computer");
}

/** Tells the user that the system keychain can't hold their secrets, and offers to keep them unencrypted. */
@customElement("velmora-keychain-note")
export class KeychainNote extends Tracking(LitElement) {
  static override styles = css`
    p {
      margin: 0 0 var(--sl-spacing-x-small);
    }
    .help {
      font-size: var(--sl-font-size-small);
      color: var(--sl-color-neutral-600);
      margin-top: var(--sl-spacing-2x-small);
    }
  `;

  @property() about: KeychainNoteAbout = "signIn";

  override render() {
    if (!keychainState.applies || keychainState.problem === null) return nothing;
    return html`<sl-alert variant="warning" open>
      <sl-icon slot="icon" name="key"></sl-icon>
      <p class="line">${keychainNoteLine(this.about)}</p>
      <p class="fix">${keychainFixLine()}</p>
      <sl-checkbox
        ?checked=${keychainState.keepUnencrypted}
        @sl-change=${(event: Event) => keychainState.setKeepUnencrypted((event.target as SlCheckbox).checked)}
        >${keepLabel(this.about)}</sl-checkbox
      >
      <div class="help">
        ${t(
          "This saves your sign-in and stream keys unencrypted in Velmora's own storage, where other programs running under your user account could read them. Uncheck it to delete them from there.",
        )}
      </div>
    </sl-alert>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-keychain-note": KeychainNote;
  }
}
