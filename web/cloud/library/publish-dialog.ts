import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { css, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { isDesktopApp } from "../../base/platform";
import { t } from "../../i18n/index";
import { library } from "../../library/library";
import { CallPart } from "../account/call-part";
import { accountStyles } from "../account/styles";
import { accountStore } from "../account-store";
import { errorText } from "../errors";
import { categoryTree } from "./categories";
import { libraryApi, type LibraryCategory, type LibraryCollection, type LibraryItem, type LibraryOrg, type MineLink, type MineSynced } from "./library-api";
import { durationText } from "./library-format";

// Publishing to the organization's Library, or editing what's published: a synced recording
// (measured in a preview first, so only what plays goes out), a share link, or an item.

export type PublishTarget = { kind: "synced"; file: MineSynced } | { kind: "link"; link: MineLink } | { kind: "item"; item: LibraryItem };

/** What the preview found: still loading, not playable here, or its size and length. */
export type Preview = { state: "loading" } | { state: "unplayable" } | { state: "measured"; width: number; height: number; duration: number };

const stem = (name: string) => name.replace(/\.[^./]*$/, "") || name;

/** The title a target starts with: a file's name without its extension, a link's or an item's title. */
export function initialTitle(target: PublishTarget): string {
  if (target.kind === "synced") return stem(target.file.name);
  return target.kind === "link" ? target.link.title : target.item.title;
}

/** The category picker's entries: each top-level category, then its children as "Parent › Child". */
export function categoryChoices(categories: readonly LibraryCategory[]): { id: string; label: string }[] {
  return categoryTree(categories).map(({ category, parent }) => ({ id: category.id, label: parent ? `${parent.name} › ${category.name}` : category.name }));
}

const NO_CATEGORY = "none";

@customElement("velmora-library-publish")
export class LibraryPublishDialog extends CallPart {
  static override styles = [
    accountStyles,
    css`
      form {
        display: flex;
        flex-direction: column;
        gap: var(--sl-spacing-medium);
      }
      fieldset {
        display: flex;
        flex-direction: column;
        gap: var(--sl-spacing-x-small);
        border: none;
        padding: 0;
        margin: 0;
      }
      /* Each box as wide as its name: the click that ticks it lands on it. */
      fieldset sl-checkbox {
        align-self: flex-start;
      }
      video {
        display: block;
        width: 100%;
        max-height: 14rem;
        background: black;
        border-radius: var(--sl-border-radius-medium);
      }
    `,
  ];

  @query("sl-dialog") private dialog!: SlDialog;
  @state() private target: PublishTarget | null = null;
  @state() private org: LibraryOrg | null = null;
  @state() private itemTitle = "";
  @state() private description = "";
  @state() private category = NO_CATEGORY;
  @state() private commentsOn = true;
  @state() private categories: LibraryCategory[] = [];
  /** The user's own collections, and those the video is to be in. */
  @state() private collections: LibraryCollection[] = [];
  @state() private chosen: string[] = [];
  @state() private newCollection = "";
  @state() private preview: Preview = { state: "loading" };
  @state() private previewUrl = "";
  #revoke: (() => void) | null = null;
  #answer: ((item: LibraryItem | null) => void) | null = null;

  /** Opens for `target`; resolves with the published or changed item, or null when closed without. */
  async open(org: LibraryOrg, target: PublishTarget): Promise<LibraryItem | null> {
    this.#finish(null);
    const item = target.kind === "item" ? target.item : null;
    Object.assign(this, {
      org,
      target,
      itemTitle: initialTitle(target),
      description: item?.description ?? "",
      category: item?.category?.id ?? NO_CATEGORY,
      commentsOn: item?.commentsOn ?? true,
      categories: [],
      collections: [],
      chosen: [],
      newCollection: "",
      preview: { state: "loading" },
      previewUrl: "",
      message: "",
      error: "",
    });
    const answer = new Promise<LibraryItem | null>((resolve) => (this.#answer = resolve));
    await this.updateComplete;
    await this.dialog.show();
    void this.run(async () => {
      const me = accountStore.me?.user.userId;
      const [categories, mine, placed] = await Promise.all([
        libraryApi.categories(org.id),
        me ? libraryApi.creator(org.id, me).then((page) => page.collections) : Promise.resolve([]),
        item ? libraryApi.item(org.id, item.id).then((answer) => answer.collections) : Promise.resolve([]),
      ]);
      this.categories = categories;
      this.collections = mine;
      this.chosen = placed.filter((c) => mine.some((m) => m.id === c.id)).map((c) => c.id);
    });
    if (target.kind === "synced") void this.#loadPreview(org, target.file);
    return answer;
  }

  /** Inside the program the library's own file plays when it is there; elsewhere the synced copy. */
  async #loadPreview(org: LibraryOrg, file: MineSynced): Promise<void> {
    try {
      if (isDesktopApp() && (await library().exists(file.path).catch(() => false))) {
        const media = await library().mediaUrl(file.path);
        this.#revoke = () => media.revoke();
        this.previewUrl = media.url;
      } else {
        this.previewUrl = await libraryApi.play(org.id, file.fileId);
      }
    } catch (error) {
      this.preview = { state: "unplayable" };
      this.error = errorText(error);
    }
  }

  /** A recording written as it was made may not say how long it is until the end is sought. */
  #measure(video: HTMLVideoElement): void {
    if (!Number.isFinite(video.duration)) {
      video.currentTime = Number.MAX_SAFE_INTEGER;
      return;
    }
    if (this.preview.state === "measured") return;
    this.preview = { state: "measured", width: video.videoWidth, height: video.videoHeight, duration: video.duration };
    if (video.currentTime > 0) video.currentTime = 0;
  }

  #finish(item: LibraryItem | null): void {
    this.#answer?.(item);
    this.#answer = null;
    this.#revoke?.();
    this.#revoke = null;
  }

  get #mayPublish(): boolean {
    if (!this.itemTitle.trim() || this.busy) return false;
    return this.target?.kind !== "synced" || this.preview.state === "measured";
  }

  get #editsAll(): boolean {
    const target = this.target;
    return target?.kind !== "item" || target.item.creator.id === accountStore.me?.user.userId;
  }

  /** A new collection is made at once, and the video goes in it. */
  async #addCollection(): Promise<void> {
    const org = this.org;
    const name = this.newCollection.trim();
    if (!org || !name) return;
    await this.run(async () => {
      const made = await libraryApi.addCollection(org.id, name);
      this.collections = [...this.collections, made];
      this.chosen = [...this.chosen, made.id];
      this.newCollection = "";
    });
  }

  #choose(id: string, on: boolean): void {
    this.chosen = on ? [...this.chosen.filter((c) => c !== id), id] : this.chosen.filter((c) => c !== id);
  }

  async #publish(): Promise<void> {
    const target = this.target;
    const org = this.org;
    if (!target || !org || !this.#mayPublish) return;
    const categoryId = this.category === NO_CATEGORY ? null : this.category;
    const fields = { title: this.itemTitle.trim(), description: this.description.trim(), categoryId, collectionIds: this.chosen, commentsOn: this.commentsOn };
    const out: { item?: LibraryItem } = {};
    const done = await this.run(async () => {
      if (target.kind === "synced") {
        const measured = this.preview.state === "measured" ? this.preview : { width: 0, height: 0, duration: 0 };
        out.item = await libraryApi.publishSynced(org.id, { fileId: target.file.fileId, ...fields, width: measured.width, height: measured.height, duration: measured.duration });
      } else if (target.kind === "link") {
        out.item = await libraryApi.publishLink(org.id, { linkToken: target.link.token, ...fields });
      } else {
        out.item = await libraryApi.changeItem(org.id, target.item.id, this.#editsAll ? fields : { categoryId, commentsOn: this.commentsOn });
      }
    });
    const item = out.item;
    if (!done || !item) return;
    this.#finish(item);
    void this.dialog.hide();
  }

  #previewPart() {
    const target = this.target;
    if (target?.kind !== "synced") return nothing;
    const preview = this.preview;
    const file = target.file;
    return html`${this.previewUrl && preview.state !== "unplayable"
        ? html`<video
            src=${this.previewUrl}
            controls
            preload="metadata"
            @loadedmetadata=${(e: Event) => this.#measure(e.target as HTMLVideoElement)}
            @durationchange=${(e: Event) => this.preview.state === "loading" && this.#measure(e.target as HTMLVideoElement)}
            @error=${() => (this.preview = { state: "unplayable" })}
          ></video>`
        : nothing}
      ${preview.state === "loading"
        ? html`<p class="note">${t("Loading the preview…")}</p>`
        : preview.state === "unplayable"
          ? html`<p class="error" role="alert">
              ${t(
                "This browser can't play {target.file.name} ({target.file.contentType || t(\"its format\")}), so others may not be able to either. Export it as an MP4 in Velmora, let it sync, then publish the MP4.",
                [file.name, file.contentType || t("its format")],
              )}
            </p>`
          : html`<p class="note">
              ${preview.width > 0 && preview.height > 0
                ? t("{duration} long, {width} × {height}.", [durationText(preview.duration), preview.width, preview.height])
                : t("{duration} long.", [durationText(preview.duration)])}
              ${t("Publishing puts a copy in {org.name}'s Library. The synced recording stays private.", [this.org?.name ?? ""])}
            </p>`}`;
  }

  #collectionsPart() {
    const value = (e: Event) => (e.target as HTMLInputElement).value;
    return html`<fieldset>
      <legend>${t("Collections")}</legend>
      ${this.collections.map(
        (c) =>
          html`<sl-checkbox ?checked=${this.chosen.includes(c.id)} @sl-change=${(e: Event) => this.#choose(c.id, (e.target as HTMLInputElement).checked)}>${c.name}</sl-checkbox>`,
      )}
      <div class="row">
        <sl-input size="small" label=${t("New collection")} maxlength="100" .value=${this.newCollection} @sl-input=${(e: Event) => (this.newCollection = value(e))}
          @keydown=${(e: KeyboardEvent) => e.key === "Enter" && (e.preventDefault(), void this.#addCollection())}></sl-input>
        <sl-button size="small" ?disabled=${!this.newCollection.trim() || this.busy} @click=${() => void this.#addCollection()}>${t("Add collection")}</sl-button>
      </div>
    </fieldset>`;
  }

  override render() {
    const target = this.target;
    const editing = target?.kind === "item";
    const all = this.#editsAll;
    const value = (e: Event) => (e.target as HTMLInputElement).value;
    return html`<sl-dialog
      label=${editing ? t("Edit what's published") : t("Publish to the Velmora Library")}
      @sl-after-hide=${(e: Event) => e.target === this.dialog && this.#finish(null)}
    >
      <form @submit=${(e: Event) => (e.preventDefault(), void this.#publish())}>
        ${this.#previewPart()}
        <sl-input label=${t("Title")} required maxlength="200" .value=${this.itemTitle} ?disabled=${!all} @sl-input=${(e: Event) => (this.itemTitle = value(e))}></sl-input>
        <sl-textarea label=${t("Description")} maxlength="5000" .value=${this.description} ?disabled=${!all}
          @sl-input=${(e: Event) => (this.description = value(e))}></sl-textarea>
        <sl-select label=${t("Category")} .value=${this.category} @sl-change=${(e: Event) => (this.category = value(e))}>
          <sl-option value=${NO_CATEGORY}>${t("No category")}</sl-option>
          ${categoryChoices(this.categories).map((c) => html`<sl-option value=${c.id}>${c.label}</sl-option>`)}
        </sl-select>
        ${all ? this.#collectionsPart() : nothing}
        <sl-switch ?checked=${this.commentsOn} @sl-change=${(e: Event) => (this.commentsOn = (e.target as HTMLInputElement).checked)}>${t("Comments")}</sl-switch>
        ${this.outcome()}
      </form>
      <sl-button slot="footer" @click=${() => void this.dialog.hide()}>${t("Cancel")}</sl-button>
      <sl-button slot="footer" variant="primary" ?disabled=${!this.#mayPublish} ?loading=${this.busy} @click=${() => void this.#publish()}>
        ${editing ? t("Save") : t("Publish")}
      </sl-button>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-library-publish": LibraryPublishDialog;
  }
}
