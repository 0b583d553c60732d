import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import { LitElement, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { openExternal } from "../../base/site";
import { t } from "../../i18n/index";
import { accountStore } from "../account-store";
import { errorText } from "../errors";
import { countsAgainstChoices, deleteFile, downloadAddress, fileDetail, FILES_PAGE, loadFiles, moveFile, OWN_STORAGE, type CloudFile } from "./files";
import { accountStyles } from "./styles";

// The Account screen's files in the cloud, fifty at a time.

@customElement("velmora-account-files")
export class AccountFiles extends Tracking(LitElement) {
  static override styles = accountStyles;

  @state() private files: CloudFile[] = [];
  @state() private loading = true;
  @state() private more = false;
  @state() private error = "";

  override connectedCallback(): void {
    super.connectedCallback();
    void this.#load(true);
  }

  async #load(first: boolean): Promise<void> {
    this.loading = true;
    this.error = "";
    try {
      const page = await loadFiles(first ? 0 : this.files.length);
      this.files = first ? page : [...this.files, ...page];
      this.more = page.length === FILES_PAGE;
    } catch (error) {
      this.error = errorText(error);
    } finally {
      this.loading = false;
    }
  }

  async #act(work: () => Promise<void>): Promise<void> {
    this.error = "";
    try {
      await work();
      await accountStore.refresh();
    } catch (error) {
      this.error = errorText(error);
    }
  }

  #move(file: CloudFile, value: string): void {
    const orgId = value === OWN_STORAGE ? null : value;
    if (orgId === file.orgId) return;
    void this.#act(async () => {
      await moveFile(file.id, orgId);
      this.files = this.files.map((f) => (f.id === file.id ? { ...f, orgId, leftOrg: null } : f));
    });
  }

  #delete(file: CloudFile): void {
    if (file.linked) {
      this.error = t("A share link uses this file. Turn the link off first.");
      return;
    }
    void this.#act(async () => {
      await deleteFile(file.id);
      this.files = this.files.filter((f) => f.id !== file.id);
    });
  }

  #download(file: CloudFile): void {
    void this.#act(async () => openExternal(await downloadAddress(file.id)));
  }

  override render() {
    const me = accountStore.me;
    return html`<section>
      <h2>${t("Files in the cloud")}</h2>
      <p class="note">${t("Each file counts against your storage or an organization's. Moving a file doesn't affect its share links.")}</p>
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
      ${this.files.map((file) => {
        const choices = me ? countsAgainstChoices(me, file) : [];
        const current = choices.find((c) => c.value === (file.orgId ?? OWN_STORAGE));
        return html`<div class="item" data-file=${file.id}>
          <span class="name">${file.name} <span class="note">${fileDetail(file)}</span></span>
          <sl-select
            size="small"
            label=${t("Counts against")}
            .value=${file.orgId ?? OWN_STORAGE}
            help-text=${current?.note ?? ""}
            @sl-change=${(e: Event) => this.#move(file, String((e.target as HTMLSelectElement).value))}
          >
            ${choices.map((c) => html`<sl-option value=${c.value}>${c.label}</sl-option>`)}
          </sl-select>
          <sl-button size="small" @click=${() => this.#download(file)}>${t("Download")}</sl-button>
          <sl-button size="small" variant="danger" outline @click=${() => this.#delete(file)}>${t("Delete from the cloud")}</sl-button>
        </div>`;
      })}
      ${this.loading ? html`<p class="note">${t("Loading…")}</p>` : nothing}
      ${!this.loading && this.files.length === 0 && !this.error ? html`<p>${t("Nothing here yet. Files you share by link will show here.")}</p>` : nothing}
      ${this.more && !this.loading ? html`<sl-button @click=${() => void this.#load(false)}>${t("Show more")}</sl-button>` : nothing}
    </section>`;
  }
}
