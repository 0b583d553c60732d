import { LitElement, css, html } from "lit";
import { customElement, state } from "lit/decorators.js";
import { toast } from "../base/notices";
import { isDesktopApp } from "../base/platform";
import { Tracking, watch } from "../base/reactive";
import { screens } from "../base/screens";
import { appSettings, updateSettings, type RecordSource } from "../base/settings";
import { t } from "../i18n/index";
import { addCopies } from "../library/add-copies";
import type { AddHow } from "../library/browser/capture-checks";
import "../library/browser/library-sidebar";
import { mediaKind } from "../library/paths";
import "../speech/prompter-panel";
import "../speech/prompter/prompter-window-control";
import { prompterSettings, updatePrompterSettings } from "../speech/prompter/settings";
import "./recorder-pane";
import { pictureEditor, watchNewDrawings } from "./picture-host";

interface LibraryAdd {
  how: AddHow;
  section: "video" | "audio" | "images";
  folder: string;
}

const recordingHows: Partial<Record<AddHow, RecordSource>> = { camera: "camera", screen: "screen", both: "both", audio: "audio" };

// The Create screen: the library sidebar, the recorder for the chosen source, and
// the prompter beside or above it: embedded, or the control of its own window when
// the settings ask for one. With a script the prompter takes the room reading needs
// and the recorder's preview shrinks; without one the recorder has the screen.
@customElement("velmora-create-screen")
export class CreateScreen extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      height: 100%;
      min-height: 0;
    }
    .main {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-medium);
      flex: 1;
      min-width: 0;
      min-height: 0;
      padding: var(--sl-spacing-medium);
      box-sizing: border-box;
      overflow: auto;
    }
    .main.side {
      flex-direction: row;
      overflow: hidden;
    }
    .main.side velmora-recorder-pane {
      flex: 0 0 var(--recorder-share);
      min-width: 16rem;
      overflow: auto;
    }
    .main.above {
      overflow: hidden;
    }
    .main.above velmora-prompter-panel {
      order: -1;
      flex: 1 1 60%;
    }
    .main.above velmora-recorder-pane {
      flex: 0 1 auto;
      max-height: 40%;
      overflow: auto;
    }
    .main.project {
      padding: 0;
      overflow: hidden;
    }
    velmora-prompter-panel {
      flex: 1;
      min-height: 0;
      min-width: 0;
    }
  `;

  /** Where the next recording goes, when the library's "+" chose a folder. */
  @state() private recordFolder = "";
  #stops: (() => void)[] = [];

  override connectedCallback(): void {
    super.connectedCallback();
    this.addEventListener("library-add", this.#onAdd);
    this.addEventListener("library-new-project", this.#onNewProject);
    this.addEventListener("library-drag-out", this.#onDragOut);
    // A script picked in the library becomes the prompter's script.
    this.#stops.push(
      watch(
        () => screens.picked,
        (picked) => {
          if (picked?.kind === "script" && prompterSettings.scriptPath !== picked.path) updatePrompterSettings({ scriptPath: picked.path });
        },
        true,
      ),
    );
    this.#stopDrawings = watchNewDrawings(this);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.removeEventListener("library-add", this.#onAdd);
    this.removeEventListener("library-new-project", this.#onNewProject);
    this.removeEventListener("library-drag-out", this.#onDragOut);
    for (const stop of this.#stops.splice(0)) stop();
    this.#stopDrawings?.();
  }

  #stopDrawings: (() => void) | undefined;

  readonly #onAdd = (event: Event) => {
    const add = (event as CustomEvent<LibraryAdd>).detail;
    const source = recordingHows[add.how];
    if (source) {
      // The recorder for that source, recording into the chosen folder, in place of what was open.
      updateSettings({ recordSource: source });
      this.recordFolder = add.folder;
      if (screens.picked?.kind === "media") screens.picked = null;
    } else if (add.how === "live") {
      // The live controls beside the recorder open the Go-live dialog.
      if (screens.picked?.kind === "media") screens.picked = null;
      screens.goLive();
    } else if (add.how === "upload") {
      void addCopies(add.section, add.folder).catch((error: unknown) =>
        toast(t("Couldn't add the file: {message}", [error instanceof Error ? error.message : String(error)]), "danger", Infinity),
      );
    }
  };

  // New projects are made in their dialog, in the folder the library chose; the new project then shows.
  readonly #onNewProject = (event: Event) => {
    const { folder } = (event as CustomEvent<{ folder: string }>).detail;
    void import("../editing/editor/new-project-dialog").then(() => {
      const dialog = this.renderRoot.querySelector("velmora-new-project-dialog");
      void dialog?.show(folder);
    });
  };

  // Media dropped outside the sidebar goes into the open project, when it shows.
  readonly #onDragOut = (event: Event) => {
    const drop = (event as CustomEvent<{ path: string; section: string; x: number; y: number }>).detail;
    void this.renderRoot.querySelector("velmora-project-screen")?.dropMedia(drop);
  };

  // A picked script shows in the script screen; recording with it makes it the prompter's script.
  #scriptScreen(path: string) {
    void import("../speech/script/script-screen");
    const sidebar = () => this.renderRoot.querySelector("velmora-library-sidebar")?.browser;
    return html`<velmora-library-sidebar></velmora-library-sidebar>
      <div class="main">
        <velmora-script-screen
          .path=${path}
          .onpathchange=${(next: string) => (screens.picked = { kind: "script", path: next })}
          .onrename=${() => sidebar()?.renameItem(path, "scripts")}
          .onmove=${() => sidebar()?.moveItem(path, "scripts")}
          .ondelete=${() => sidebar()?.deleteItem(path, "scripts")}
          .onrecord=${() => {
            updatePrompterSettings({ scriptPath: path });
            updateSettings({ recordWithScript: true });
            void screens.leave(() => (screens.picked = null));
          }}
        ></velmora-script-screen>
      </div>`;
  }

  override render() {
    // A picked recording shows in its edit screen, loaded only when first needed.
    const picked = screens.picked;
    const dialog = html`<velmora-new-project-dialog @project-created=${() => screens.showProject()}></velmora-new-project-dialog>`;
    if (picked?.kind === "project") {
      void import("../editing/editor/project-screen");
      return html`<velmora-library-sidebar></velmora-library-sidebar>
        <div class="main project"><velmora-project-screen></velmora-project-screen></div>${dialog}`;
    }
    const media = picked?.kind === "media" && ["video", "audio"].includes(mediaKind(picked.path) ?? "") ? picked.path : undefined;
    if (picked?.kind === "script") return html`${this.#scriptScreen(picked.path)}${dialog}`;
    if (media !== undefined) {
      void import("../editing/recording/edit-screen");
      return html`<velmora-library-sidebar></velmora-library-sidebar>
        <div class="main"><velmora-recording-edit .path=${media}></velmora-recording-edit></div>${dialog}`;
    }
    // A take folder has no media kind of its own: its chooser, or its tracks.
    if (picked?.kind === "media" && mediaKind(picked.path) === undefined) {
      void import("./takes/take-view");
      return html`<velmora-library-sidebar></velmora-library-sidebar>
        <div class="main"><velmora-take-view .path=${picked.path}></velmora-take-view></div>`;
    }
    const picture = picked?.kind === "media" && mediaKind(picked.path) === "image" ? picked.path : undefined;
    if (picture !== undefined) return html`<velmora-library-sidebar></velmora-library-sidebar>${pictureEditor(picture, this)}${dialog}`;
    const ownWindow = appSettings.prompterWindow && isDesktopApp();
    const script = !ownWindow && prompterSettings.scriptPath !== null;
    const layout = script ? appSettings.recordLayout : "";
    // Beside the prompter the recorder takes what the prompter leaves; a recorder without a
    // picture (microphone only) needs little.
    const share = appSettings.recordSource === "audio" ? 0.3 : 1 - prompterSettings.besideShare;
    return html`<velmora-library-sidebar></velmora-library-sidebar>
      <div class="main ${layout}" style="--recorder-share: ${Math.round(share * 100)}%">
        <velmora-recorder-pane .folder=${this.recordFolder} ?prompter-shown=${script}></velmora-recorder-pane>
        ${ownWindow
          ? html`<velmora-prompter-window-control></velmora-prompter-window-control>`
          : html`<velmora-prompter-panel embedded></velmora-prompter-panel>`}
      </div>${dialog}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-create-screen": CreateScreen;
  }
}
