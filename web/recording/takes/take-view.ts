import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { screens } from "../../base/screens";
import { t } from "../../i18n/index";
import { baseName, joinPath, parentPath } from "../../library/paths";
import { readTakeFile, type TakeRecord } from "../../library/take-file";
import { showSaved } from "../saved-notice";
import "./take-chooser";
import type { Take } from "./take-files";

/** A take folder picked in the library: its chooser, or its tracks when it lacks one of the two. */
@customElement("velmora-take-view")
export class TakeView extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
    }
    h2 {
      margin: 0;
      font-size: var(--sl-font-size-large);
    }
    .error {
      color: var(--sl-color-danger-700);
    }
  `;

  @property() path = "";
  @state() private record: TakeRecord | null | undefined = undefined;
  #loaded = "";

  protected override willUpdate(): void {
    if (this.#loaded === this.path) return;
    this.#loaded = this.path;
    this.record = undefined;
    const path = this.path;
    void readTakeFile(path).then((record) => {
      if (this.path === path) this.record = record;
    });
  }

  #take(record: TakeRecord): Take | null {
    const screen = record.tracks.find((track) => track.role === "screen");
    const camera = record.tracks.find((track) => track.role === "camera");
    if (!screen || !camera) return null;
    return { screen: joinPath(this.path, screen.file), camera: joinPath(this.path, camera.file), durationMs: screen.durationMs, name: baseName(this.path), dir: this.path };
  }

  override render() {
    const record = this.record;
    if (record === undefined) return nothing;
    if (record === null) return html`<div class="error" role="alert">${t("This take's description can't be read.")}</div>`;
    const take = this.#take(record);
    if (take) {
      return html`<h2>${baseName(this.path)}</h2>
        <velmora-take-chooser
          guard
          .take=${take}
          .folder=${parentPath(this.path)}
          .name=${take.name}
          .onsaved=${(path: string, leaving: boolean) => {
            showSaved(path);
            if (!leaving) screens.picked = { kind: "media", path };
          }}
          .ondiscard=${(leaving: boolean) => {
            if (!leaving) screens.picked = null;
          }}
        ></velmora-take-chooser>`;
    }
    const tracks = [...record.tracks].sort((a, b) => (a.role === b.role ? 0 : a.role === "screen" ? -1 : 1));
    return html`<h2>${baseName(this.path)}</h2>
      <ul class="tracks">
        ${tracks.map((track) => html`<li>${track.role === "screen" ? t("Screen") : t("Camera")}: ${track.file}</li>`)}
      </ul>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-take-view": TakeView;
  }
}
