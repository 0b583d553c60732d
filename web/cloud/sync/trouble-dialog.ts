// The dialog that explains why sync stopped: it opens by itself the first time a kind of trouble
// appears on this device, and from the Sync settings whenever asked.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, html, nothing } from "lit";
import { customElement, query } from "lit/decorators.js";
import { Tracking, watch } from "../../base/reactive";
import { t } from "../../i18n/index";
import { SignInDialog } from "../sign-in-dialog";
import { syncEngine, type Trouble, type TroubleCause } from "../sync-engine";

const SEEN_KEY = "sync.trouble-seen";

export function troubleText(cause: TroubleCause | null, detail: string): { title: string; text: string; action: "retry" | "sign in" | null } {
  switch (cause) {
    case "offline":
      return { title: t("You're offline"), text: t("Your files wait here and sync when this device is back online. Nothing is lost."), action: "retry" };
    case "storage":
      return {
        title: t("Velmora's storage can't be reached"),
        text: t(
          "Velmora's cloud answered, but this device couldn't upload the files to storage. A firewall, VPN or network filter may be blocking the upload, or storage was briefly down. Your files wait here, and Velmora will try again on its own.",
        ),
        action: "retry",
      };
    case "full":
      return {
        title: t("Your storage is full"),
        text: t("What waits to sync doesn't fit in the storage you have left. Make room in the cloud, or choose Keep local for files that don't need to be there."),
        action: null,
      };
    case "signed_out":
      return { title: t("Sign in again to sync"), text: t("You've been signed out of Velmora's cloud. Sign in again to sync the files that are waiting."), action: "sign in" };
    case "unavailable":
      return { title: t("This cloud doesn't sync"), text: t("The Velmora cloud this app is connected to can't keep synced files. Your files stay on this device."), action: null };
    case "other":
      return {
        title: t("Sync stopped"),
        text: t("Syncing stopped with an error: {trouble.detail}. Your files wait here, and Velmora will try again on its own.", [detail]),
        action: "retry",
      };
    default:
      return { title: t("Couldn't sync"), text: "", action: null };
  }
}

function seenCauses(): string[] {
  try {
    const raw: unknown = JSON.parse(globalThis.localStorage?.getItem(SEEN_KEY) ?? "[]");
    return Array.isArray(raw) ? raw.filter((c): c is string => typeof c === "string") : [];
  } catch {
    return [];
  }
}

@customElement("velmora-sync-trouble-dialog")
export class SyncTroubleDialog extends Tracking(LitElement) {
  @query("sl-dialog") private dialog!: SlDialog;
  #stop: (() => void) | null = null;

  override connectedCallback(): void {
    super.connectedCallback();
    this.#stop = watch(
      () => syncEngine.trouble?.cause ?? null,
      (cause) => {
        if (cause === null) return;
        const seen = seenCauses();
        if (seen.includes(cause)) return;
        globalThis.localStorage?.setItem(SEEN_KEY, JSON.stringify([...seen, cause]));
        void this.show();
      },
      // The dialog loads after the page's first view: trouble met before then shows at once.
      true,
    );
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#stop?.();
  }

  async show(): Promise<void> {
    await this.updateComplete;
    await this.dialog.show();
  }

  override render() {
    {
      const trouble: Trouble | null = syncEngine.trouble;
      const words = troubleText(trouble?.cause ?? null, trouble?.detail ?? "");
      const close = () => void this.dialog?.hide();
      return html`<sl-dialog label=${words.title}>
        ${words.text ? html`<p>${words.text}</p>` : nothing}
        ${trouble && trouble.cause !== "other" && trouble.detail ? html`<p>${t("Details: {sync.trouble.detail}.", [trouble.detail])}</p>` : nothing}
        <sl-button slot="footer" @click=${close}>${t("Close")}</sl-button>
        ${words.action === "retry"
          ? html`<sl-button slot="footer" variant="primary" @click=${() => (close(), void syncEngine.run())}>${t("Try again")}</sl-button>`
          : words.action === "sign in"
            ? html`<sl-button slot="footer" variant="primary" @click=${() => (close(), SignInDialog.open("signIn"))}>${t("Sign in")}</sl-button>`
            : nothing}
      </sl-dialog>`;
    }
  }
}
