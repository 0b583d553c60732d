import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { sizeText } from "../account/format";
import { orgApi, type OrgFile } from "./org-api";
import { OrgPart } from "./part";

// The organization's files: biggest or oldest first, picked and deleted a hundred at a time.

export const DELETE_BATCH = 100;

/** The ids one deletion sends: the first hundred picked. */
export function deletionBatch(picked: Iterable<string>): string[] {
  return [...picked].slice(0, DELETE_BATCH);
}

export function deletedText(deleted: number, freed: number, linked: number): string {
  const size = sizeText(freed);
  const done = deleted === 1 ? t("Deleted 1 file, freeing {freed}.", [size]) : t("Deleted {res.deleted} files, freeing {freed}.", [deleted, size]);
  if (linked === 0) return done;
  return `${done} ${linked === 1 ? t("Kept 1 file that a share link uses.") : t("Kept {linked} files that share links use.", [linked])}`;
}

@customElement("velmora-org-files")
export class OrgFiles extends OrgPart {
  @query("sl-dialog") private dialog!: SlDialog;
  @state() private files: OrgFile[] = [];
  @state() private sort: "size" | "age" = "size";
  @state() private more = false;
  @state() private picked = new Set<string>();
  @state() private includeLinked = false;

  override connectedCallback(): void {
    super.connectedCallback();
    void this.#load(true);
  }

  async #load(first: boolean): Promise<void> {
    await this.run(async () => {
      const page = await orgApi.files(this.record.id, this.sort, first ? 0 : this.files.length);
      this.files = first ? page : [...this.files, ...page];
      this.more = page.length === DELETE_BATCH;
    });
  }

  #pick(id: string, on: boolean): void {
    const next = new Set(this.picked);
    if (on) next.add(id);
    else next.delete(id);
    this.picked = next;
  }

  #pickedBytes(): number {
    return this.files.filter((f) => this.picked.has(f.id)).reduce((sum, f) => sum + f.size, 0);
  }

  async #delete(): Promise<void> {
    const ids = deletionBatch(this.picked);
    const done = await this.run(async () => {
      const res = await orgApi.deleteFiles(this.record.id, ids, this.includeLinked);
      this.picked = new Set([...this.picked].filter((id) => !ids.includes(id)));
      await this.#load(true);
      this.changed();
      return deletedText(res.deleted, res.freed, res.linked);
    });
    if (done) await this.dialog.hide();
  }

  override render() {
    const count = this.picked.size;
    const bytes = this.#pickedBytes();
    return html`<section>
      <h2>${t("Files")}</h2>
      <p class="note">${t("Deleting files frees up the space right away.")}</p>
      <div class="row">
        <sl-select size="small" .value=${this.sort}
          @sl-change=${(e: Event) => ((this.sort = (e.target as HTMLSelectElement).value as "size" | "age"), void this.#load(true))}>
          <sl-option value="size">${t("Biggest first")}</sl-option>
          <sl-option value="age">${t("Oldest first")}</sl-option>
        </sl-select>
        ${count > 0
          ? html`<span>${t("{picked.size} selected, {size(pickedBytes)}", [count, sizeText(bytes)])}</span>
              <sl-button size="small" variant="danger" @click=${() => void this.dialog.show()}>${t("Delete…")}</sl-button>
              <sl-button size="small" @click=${() => (this.picked = new Set())}>${t("Clear")}</sl-button>`
          : nothing}
      </div>
      ${this.outcome()}
      ${this.files.map(
        (f) => html`<div class="item">
          <sl-checkbox .checked=${this.picked.has(f.id)} label=${t("Select {f.name}", [f.name])}
            @sl-change=${(e: Event) => this.#pick(f.id, (e.target as HTMLInputElement).checked)}>${f.name}</sl-checkbox>
          <span class="name note">${sizeText(f.size)}${f.owner ? ` · ${f.owner}` : ""}${f.linked ? ` · ${t("shared")}` : ""}</span>
        </div>`,
      )}
      ${this.more ? html`<sl-button @click=${() => void this.#load(false)}>${t("Show more")}</sl-button>` : nothing}
      <sl-dialog label=${t("Delete files")}>
        <p>
          ${Math.min(count, DELETE_BATCH) === 1
            ? t("Delete 1 file ({size(pickedBytes)}) from the organization's storage? This can't be undone.", [sizeText(bytes)])
            : t("Delete {n} files ({size(pickedBytes)}) from the organization's storage? This can't be undone.", [Math.min(count, DELETE_BATCH), sizeText(bytes)])}
        </p>
        <sl-checkbox .checked=${this.includeLinked} @sl-change=${(e: Event) => (this.includeLinked = (e.target as HTMLInputElement).checked)}>
          ${t("Also delete files that share links use")}
        </sl-checkbox>
        <sl-button slot="footer" @click=${() => void this.dialog.hide()}>${t("Cancel")}</sl-button>
        <sl-button slot="footer" variant="danger" ?loading=${this.busy} @click=${() => void this.#delete()}>${t("Delete")}</sl-button>
      </sl-dialog>
    </section>`;
  }
}
