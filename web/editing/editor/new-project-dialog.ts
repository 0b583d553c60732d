// "New project" in two steps: the details (name, format, output, folder), then
// how it starts (blank, or a sequence of clips and images with music).
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import "@shoelace-style/shoelace/dist/components/radio/radio.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { libraryStore } from "../../library/library-store";
import { nameProblem } from "../../library/names";
import { baseName, joinPath, PROJECTS, stemOf } from "../../library/paths";
import { projectEditor, projectFolders } from "../project-editor";
import type { PartsTiming } from "../project/create";
import { probeAsset } from "../project/media";
import { US, type OutputMode } from "../project/model";
import { projectFolderLabel } from "../project/project-files";
import { limitText, projectPresets, shapes } from "../project/tables";
import { pickMedia } from "./media-picker";
import { formatTime } from "./time-text";

const NEW_FOLDER = "\u0000new";

export const outputModes: readonly { mode: OutputMode; label: string; help: string }[] = [
  { mode: "render", label: "Video", help: "A video file to export, post or send." },
  { mode: "dynamic", label: "Interactive", help: "Viewers play it in the app or from a link: they answer questions and choose where to go." },
  { mode: "both", label: "Both", help: "The interactive version, and a video file that follows one path through it." },
];

interface Part {
  path: string;
  name: string;
  kind: "video" | "image";
  duration: number;
}

type Timing = "own" | "each" | "music";

/** The length each part plays and the total, as the project would be made. */
export function sequenceTotal(parts: readonly Pick<Part, "kind" | "duration">[], timing: Timing, seconds: number, music: number | undefined): number {
  let total = 0;
  for (const part of parts) {
    const own = part.kind === "image" || !part.duration ? 5 * US : part.duration;
    let length = timing === "each" ? Math.round(seconds * US) : timing === "music" && music ? Math.round(music / parts.length) : own;
    if (timing !== "own" && part.kind === "video" && part.duration) length = Math.min(length, part.duration);
    total += Math.max(0, length);
  }
  return total;
}

@customElement("velmora-new-project-dialog")
export class NewProjectDialog extends LitElement {
  static override styles = css`
    .fields {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-medium);
    }
    .help,
    .note {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
      margin: 0;
    }
    .warning,
    .error {
      color: var(--sl-color-danger-700);
      margin: 0;
    }
    .parts {
      display: flex;
      flex-direction: column;
      gap: 0.25rem;
    }
    .part {
      display: flex;
      gap: 0.5rem;
      align-items: center;
    }
    .part span {
      flex: 1;
      overflow: hidden;
      text-overflow: ellipsis;
    }
    sl-dialog::part(panel) {
      width: min(40rem, 95vw);
    }
  `;

  @state() private open = false;
  @state() private step: 1 | 2 = 1;
  @state() private name = "";
  @state() private preset = "youtube";
  @state() private shape = "wide";
  @state() private mode: OutputMode = "render";
  @state() private folders: { path: string; depth: number }[] = [];
  @state() private folder = PROJECTS;
  @state() private newFolder = "";
  @state() private start: "blank" | "sequence" = "blank";
  @state() private parts: Part[] = [];
  @state() private music: { path: string; name: string; duration: number } | undefined;
  @state() private timing: Timing = "own";
  @state() private seconds = 3;
  @state() private loop = true;
  @state() private clipSound = true;
  @state() private error = "";
  @state() private busy = false;

  /** Opens the dialog with that folder chosen. */
  async show(folder: string = PROJECTS): Promise<void> {
    Object.assign(this, {
      step: 1,
      name: "",
      preset: "youtube",
      shape: "wide",
      mode: "render",
      newFolder: "",
      start: "blank",
      parts: [],
      music: undefined,
      timing: "own",
      seconds: 3,
      loop: true,
      clipSound: true,
      error: "",
      busy: false,
    });
    this.folders = await projectFolders().catch(() => [{ path: PROJECTS, depth: 0 }]);
    this.folder = this.folders.some((f) => f.path === joinPath(folder)) ? joinPath(folder) : PROJECTS;
    this.open = true;
  }

  get #format() {
    return projectPresets.find((preset) => preset.id === this.preset) ?? projectPresets[0]!;
  }

  #detailsProblem(): string {
    const name = this.name.trim();
    if (name !== "") {
      const problem = nameProblem(name);
      if (problem) return problem;
    }
    if (this.folder === NEW_FOLDER) {
      const bad = nameProblem(this.newFolder);
      if (bad) return t("The new folder's name: {badFolder}", [bad]);
    }
    return "";
  }

  get #total(): number {
    return sequenceTotal(this.parts, this.timing, this.seconds, this.music?.duration);
  }

  async #addPart(): Promise<void> {
    const picked = await pickMedia({ title: t("Add a clip or image…"), kinds: ["video", "image"] }, null);
    if (!picked) return;
    try {
      const asset = await probeAsset(picked.path, baseName(picked.path));
      if (asset.kind === "audio") return;
      this.parts = [...this.parts, { path: picked.path, name: stemOf(picked.path), kind: asset.kind, duration: asset.duration ?? 0 }];
    } catch (error) {
      this.error = error instanceof Error ? error.message : String(error);
    }
  }

  async #addMusic(): Promise<void> {
    const picked = await pickMedia({ title: t("Add music…"), kinds: ["audio"] }, null);
    if (!picked) return;
    try {
      const asset = await probeAsset(picked.path, baseName(picked.path));
      this.music = { path: picked.path, name: stemOf(picked.path), duration: asset.duration ?? 0 };
    } catch (error) {
      this.error = error instanceof Error ? error.message : String(error);
    }
  }

  #movePart(index: number, by: number): void {
    const parts = [...this.parts];
    const [part] = parts.splice(index, 1);
    parts.splice(index + by, 0, part!);
    this.parts = parts;
  }

  async #create(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.error = "";
    try {
      let folder = this.folder;
      if (folder === NEW_FOLDER) folder = await libraryStore.createFolder(PROJECTS, this.newFolder.trim());
      if (projectEditor.dirty) {
        await projectEditor.save();
        if (projectEditor.saveFailed) throw new Error(projectEditor.error ?? t("Couldn't save the open project."));
      }
      const format = this.#format;
      const timing: PartsTiming =
        this.timing === "each" ? { kind: "each", seconds: this.seconds } : this.timing === "music" && this.music ? { kind: "music" } : { kind: "own" };
      const sequence = this.start === "sequence" && this.parts.length > 0;
      const musicShorter = !!this.music && this.music.duration < this.#total;
      const made = await projectEditor.createWith({
        name: this.name.trim() || t("Untitled project"),
        mode: this.mode,
        folder,
        shape: format.id === "custom" ? this.shape : format.shape,
        ...(format.limit ? { limit: format.limit } : {}),
        ...(sequence
          ? { parts: { parts: this.parts.map((p) => p.path), ...(this.music ? { music: this.music.path } : {}), timing, clipSound: this.clipSound, loop: musicShorter && this.loop } }
          : {}),
      });
      if (!made) throw new Error(projectEditor.error ?? t("Couldn't create the project."));
      await libraryStore.changed();
      this.open = false;
      this.dispatchEvent(new CustomEvent("project-created", { detail: { path: projectEditor.path }, bubbles: true, composed: true }));
    } catch (error) {
      this.error = error instanceof Error ? error.message : String(error);
    } finally {
      this.busy = false;
    }
  }

  #details() {
    const format = this.#format;
    const problem = this.#detailsProblem();
    return html`<div class="fields">
      <sl-input label=${t("Name")} placeholder=${t("Untitled project")} .value=${this.name} @sl-input=${(e: Event) => (this.name = (e.target as HTMLInputElement).value)}></sl-input>
      <sl-select label=${t("Format")} .value=${this.preset} @sl-change=${(e: Event) => (this.preset = (e.target as HTMLSelectElement).value)}>
        ${projectPresets.map((preset) => html`<sl-option value=${preset.id}><sl-icon slot="prefix" name=${preset.icon}></sl-icon>${t(preset.label)}</sl-option>`)}
      </sl-select>
      <p class="help">${t(format.help)}</p>
      ${format.id === "custom"
        ? html`<sl-select label=${t("Shape")} help-text=${t("You can change this later.")} .value=${this.shape} @sl-change=${(e: Event) => (this.shape = (e.target as HTMLSelectElement).value)}>
            ${shapes.map((shape) => html`<sl-option value=${shape.id}>${t(shape.label)}</sl-option>`)}
          </sl-select>`
        : nothing}
      ${format.limit
        ? html`<p class="note limit">
            ${t("Up to {limitText(format.limit.seconds)}. The editor warns you if it runs longer. You can change the shape and limit later in Project settings.", [limitText(format.limit.seconds)])}
          </p>`
        : nothing}
      <sl-radio-group label=${t("Output")} .value=${this.mode} @sl-change=${(e: Event) => (this.mode = (e.target as HTMLInputElement).value as OutputMode)}>
        ${outputModes.map((m) => html`<sl-radio value=${m.mode}>${t(m.label)} <span class="help">${t(m.help)}</span></sl-radio>`)}
      </sl-radio-group>
      <sl-select label=${t("Folder")} .value=${this.folder === NEW_FOLDER ? "new" : this.folders.findIndex((f) => f.path === this.folder).toString()} @sl-change=${(e: Event) => {
        const value = (e.target as HTMLSelectElement).value;
        this.folder = value === "new" ? NEW_FOLDER : (this.folders[Number(value)]?.path ?? PROJECTS);
      }}>
        ${this.folders.map((f, i) => html`<sl-option value=${String(i)}>${"\u2003".repeat(f.depth)}${projectFolderLabel(f.path)}</sl-option>`)}
        <sl-option value="new">${t("New folder…")}</sl-option>
      </sl-select>
      ${this.folder === NEW_FOLDER
        ? html`<sl-input label=${t("New folder's name")} .value=${this.newFolder} @sl-input=${(e: Event) => (this.newFolder = (e.target as HTMLInputElement).value)}></sl-input>`
        : nothing}
      ${problem ? html`<p class="error" role="alert">${problem}</p>` : nothing}
    </div>`;
  }

  #howItStarts() {
    const format = this.#format;
    const total = this.#total;
    const tooLong = !!format.limit && total > format.limit.seconds * US;
    const musicShorter = !!this.music && this.music.duration < total;
    return html`<div class="fields">
      <sl-radio-group label=${t("How it starts")} .value=${this.start} @sl-change=${(e: Event) => (this.start = (e.target as HTMLInputElement).value as "blank" | "sequence")}>
        <sl-radio value="blank">${t("Blank")} <span class="help">${t("Start from scratch in the editor.")}</span></sl-radio>
        <sl-radio value="sequence">${t("Sequence")} <span class="help">${t("Clips and images in order, with music underneath.")}</span></sl-radio>
      </sl-radio-group>
      ${this.start === "sequence"
        ? html`<div class="parts">
              ${this.parts.length === 0 ? html`<p class="note">${t("No clips yet. Add them in the order they should play.")}</p>` : nothing}
              ${this.parts.map(
                (p, i) => html`<div class="part">
                  <span>${i + 1}. ${p.name}</span>
                  <sl-button size="small" ?disabled=${i === 0} @click=${() => this.#movePart(i, -1)}>${t("Earlier")}</sl-button>
                  <sl-button size="small" ?disabled=${i === this.parts.length - 1} @click=${() => this.#movePart(i, 1)}>${t("Later")}</sl-button>
                  <sl-button size="small" @click=${() => (this.parts = this.parts.filter((_, j) => j !== i))}>${t("Remove {p.name}", [p.name])}</sl-button>
                </div>`,
              )}
              <sl-button @click=${() => void this.#addPart()}>${t("Add a clip or image…")}</sl-button>
            </div>
            <div>
              <div class="part">
                <span>${this.music ? this.music.name : t("No music")}</span>
                <sl-button size="small" @click=${() => void this.#addMusic()}>${t("Add music…")}</sl-button>
                ${this.music ? html`<sl-button size="small" @click=${() => (this.music = undefined)}>${t("Remove {p.name}", [this.music.name])}</sl-button>` : nothing}
              </div>
              <p class="help">${t("Optional. One audio file that plays under everything.")}</p>
            </div>
            <sl-radio-group label=${t("How long each plays")} .value=${this.timing} @sl-change=${(e: Event) => (this.timing = (e.target as HTMLInputElement).value as Timing)}>
              <sl-radio value="own">${t("Full length")}</sl-radio>
              <sl-radio value="each">${t("The same time each")}</sl-radio>
              ${this.music ? html`<sl-radio value="music">${t("Split the music's length evenly")}</sl-radio>` : nothing}
            </sl-radio-group>
            ${this.timing === "each"
              ? html`<sl-input type="number" min="0.5" step="0.5" label=${t("Seconds")} .value=${String(this.seconds)} @sl-input=${(e: Event) => (this.seconds = Math.max(0.1, Number((e.target as HTMLInputElement).value) || 3))}></sl-input>`
              : nothing}
            ${musicShorter
              ? html`<sl-checkbox ?checked=${this.loop} @sl-change=${(e: Event) => (this.loop = (e.target as HTMLInputElement).checked)}>${t("Loop the music (it's shorter than the clips)")}</sl-checkbox>`
              : nothing}
            <sl-checkbox ?checked=${this.clipSound} @sl-change=${(e: Event) => (this.clipSound = (e.target as HTMLInputElement).checked)}>${t("Keep the clips' own sound")}</sl-checkbox>
            <p class="total">
              ${t("{formatTime(total, false)} in all", [formatTime(total, false)])}${format.limit
                ? t(", of the {limitText(format.limit.seconds)} {format.limit.name} allows", [limitText(format.limit.seconds), format.limit.name])
                : nothing}
            </p>
            ${tooLong ? html`<p class="warning" role="alert">${t("Too long. Remove some clips, or pick shorter times.")}</p>` : nothing}`
        : nothing}
      <p class="note">${t("It opens in the editor, where you can change anything.")}</p>
      ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}
    </div>`;
  }

  override render() {
    if (!this.open) return nothing;
    const problem = this.step === 1 ? this.#detailsProblem() : "";
    return html`<sl-dialog
      label=${t("New project")}
      open
      @sl-request-close=${(e: Event) => {
        if (e.target !== e.currentTarget) return;
        if (this.busy) e.preventDefault();
        else this.open = false;
      }}
    >
      <p class="steps"><strong>${this.step === 1 ? t("1. Details") : t("2. How it starts")}</strong></p>
      ${this.step === 1 ? this.#details() : this.#howItStarts()}
      ${this.step === 2 ? html`<sl-button slot="footer" @click=${() => (this.step = 1)}>${t("Back")}</sl-button>` : nothing}
      ${this.step === 1
        ? html`<sl-button slot="footer" variant="primary" ?disabled=${problem !== ""} @click=${() => (this.step = 2)}>${t("Next")}</sl-button>`
        : html`<sl-button slot="footer" variant="primary" ?loading=${this.busy} @click=${() => void this.#create()}>${t("Create")}</sl-button>`}
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-new-project-dialog": NewProjectDialog;
  }
}
