// The extract actions under a recording's player: its sound to an audio file,
// the frame at the playhead to a picture, and what's said to a script.
import { LitElement, html, nothing, css } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import { screens } from "../../base/screens";
import { t } from "../../i18n/index";
import { baseName, joinPath, parentPath, sectionPath, stemOf } from "../../library/paths";
import { audioFolder, extractAudio } from "../browser/extract-audio";
import { frameName, saveFrame } from "../recording/frame";
import type { MediaPlayer } from "./player";

const reason = (error: unknown) => (error instanceof Error ? error.message : String(error));
const imageFolder = (media: string) => sectionPath("image", parentPath(joinPath(media)));

@customElement("velmora-extract-actions")
export class ExtractActions extends LitElement {
  static override styles = css`
    .bar {
      display: flex;
      gap: var(--sl-spacing-x-small);
      align-items: center;
      flex-wrap: wrap;
    }
  `;

  @property() path = "";
  @property({ type: Boolean }) video = false;
  @property({ attribute: false }) player: MediaPlayer | null = null;
  @property({ attribute: false }) videoElement: HTMLVideoElement | null = null;
  @state() private busy: "audio" | "frame" | "script" | null = null;
  @state() private message = "";
  @state() private script: string | null = null;

  async #work(kind: "audio" | "frame" | "script", run: () => Promise<string>, failed: (why: string) => string): Promise<void> {
    this.busy = kind;
    this.message = "";
    this.script = null;
    try {
      this.message = await run();
    } catch (error) {
      this.message = failed(reason(error));
    } finally {
      this.busy = null;
    }
  }

  extractSound(): Promise<void> {
    return this.#work(
      "audio",
      async () => {
        const saved = await extractAudio(this.path, { name: t("{base} Audio", [stemOf(baseName(this.path))]) });
        return t("Saved the audio as “{saved}” in {folder}.", [baseName(saved), parentPath(saved)]);
      },
      (why) => t("Couldn't extract the audio: {reason}", [why]),
    );
  }

  extractFrame(): Promise<void> {
    this.player?.pause();
    const time = this.player?.time ?? 0;
    return this.#work(
      "frame",
      async () => {
        const saved = await saveFrame(this.path, time, frameName(stemOf(baseName(this.path)), time), this.videoElement ?? undefined);
        return t("Saved the frame as “{saved}” in {folder}.", [baseName(saved), parentPath(saved)]);
      },
      (why) => t("Couldn't save the frame: {reason}", [why]),
    );
  }

  extractScript(): Promise<void> {
    return this.#work(
      "script",
      async () => {
        const { scriptFromRecording } = await import("../../speech/pipeline/index");
        const made = await scriptFromRecording(this.path);
        this.script = made;
        return t("Made the script “{scriptName}” from what was said.", [stemOf(baseName(made))]);
      },
      (why) => why,
    );
  }

  protected override updated(changed: Map<string, unknown>): void {
    // The message comes under the buttons, which may sit at the bottom of the window: it is
    // brought into view, or the one pressing them would never see what came of it.
    if (changed.has("message") && this.message) this.renderRoot.querySelector("[role=status]")?.scrollIntoView({ block: "nearest" });
  }

  override render() {
    const busy = this.busy !== null;
    const script = this.script;
    return html`<div class="bar">
        ${this.video
          ? html`<sl-button size="small" ?disabled=${busy} ?loading=${this.busy === "audio"} title=${t("Saves the audio in {audioFolder}.", [audioFolder(this.path)])} @click=${() => void this.extractSound()}>${t("Extract to an audio file")}</sl-button>
              <sl-button size="small" ?disabled=${busy} ?loading=${this.busy === "frame"} title=${t("Saves the frame at the playhead as a JPEG in {imageFolder}.", [imageFolder(this.path)])} @click=${() => void this.extractFrame()}>${t("Extract the frame to an image")}</sl-button>`
          : nothing}
        <sl-button size="small" ?disabled=${busy} ?loading=${this.busy === "script"} title=${t("Makes a new script in Scripts from what's said.")} @click=${() => void this.extractScript()}>${t("Extract to a script")}</sl-button>
      </div>
      ${this.message
        ? html`<div class="bar" role="status"><span>${this.message}</span>${script ? html`<sl-button size="small" @click=${() => void screens.leave(() => (screens.picked = { kind: "script", path: script }))}>${t("Open it")}</sl-button>` : nothing}</div>`
        : nothing}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-extract-actions": ExtractActions;
  }
}
