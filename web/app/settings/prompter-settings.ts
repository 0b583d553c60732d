import "@shoelace-style/shoelace/dist/components/range/range.js";
import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import { LitElement, html, nothing } from "lit";
import { customElement, state } from "lit/decorators.js";
import { invoke } from "../../../framework/page/index";
import { t } from "../../i18n/index";
import { sourceProblem } from "../../base/devices/capture-status";
import "../../speech/listen/microphone-picker";
import { SpeechListener } from "../../speech/listen/speech-listener";
import { canKeepWindowsAbove, prompterDisplays } from "../../speech/prompter/prompter-window";
import {
  fontFamilies,
  fontLabels,
  prompterFonts,
  prompterSettings,
  readingStrips,
  updatePrompterSettings,
  type PrompterFont,
  type ReadingStrip,
} from "../../speech/prompter/settings";
import { currentWindowLabel } from "../../base/bridge";
import "../needs-app";
import { appTarget, canHideWindows, isDesktopApp, isDesktopBrowser } from "../../base/platform";
import { Tracking } from "../../base/reactive";
import { appSettings, recordLayouts, recordSourceLabels, recordSources, updateSettings, type AppSettings, type RecordSource } from "../../base/settings";
import { percent } from "./choices";
import "../../base/settings/option-select";
import { sectionStyles } from "./styles";

interface Display {
  name: string;
  size: { width: number; height: number };
  position: { x: number; y: number };
}

/** The record source whose problem the help names: the first that lacks a feature here. */
export function recordSourceHelp(problem: (source: RecordSource) => ReturnType<typeof sourceProblem>): string | null {
  for (const source of ["camera", "screen", "both", "audio"] as const) {
    const found = problem(source);
    if (found?.feature) return found.reason;
  }
  return null;
}

/** "no limit" for none or 80 and more, else the number of characters. */
export const lineLengthText = (length: number | null) => (length === null || length >= 80 ? t("no limit") : t("{n} characters", [length]));

const stripHelp: Record<ReadingStrip, () => string> = {
  off: () => t("A reading strip helps you keep your place by dimming lines or shading the one you're reading."),
  after: () => t("Dims the lines after the one you're reading. Earlier lines stay clear, in case the prompter gets ahead of you."),
  others: () => t("Dims every line but the one you're reading."),
  line: () => t("Shades the line you're reading and leaves the others clear, so you can read ahead."),
};

const rangeValue = (event: Event) => Number((event.target as HTMLInputElement).value);

/** The Prompter tab's panel: how the script looks and scrolls, what records with it, and its window. */
@customElement("velmora-prompter-settings")
export class PrompterSettingsPanel extends Tracking(LitElement) {
  static override styles = sectionStyles;

  @state() private displays: Display[] | null = null;
  @state() private here: string | null = null;
  @state() private keepAbove = true;
  @state() private listener: SpeechListener | null = null;

  /** Reads the displays again, asks whether windows can stay on top, and lists the speech microphones. */
  async refresh(): Promise<void> {
    this.listener ??= new SpeechListener();
    void this.listener.refreshInputDevices();
    if (isDesktopApp()) this.keepAbove = await canKeepWindowsAbove();
    try {
      this.displays = (await prompterDisplays()) as Display[];
      const current = await invoke<Display | null>("plugin:window|current_monitor", { label: currentWindowLabel() }).catch(() => null);
      this.here = current?.name ?? null;
    } catch {
      this.displays = null;
    }
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.listener?.dispose();
    this.listener = null;
  }

  #range(cls: string, label: string, value: number, min: number, max: number, step: number, write: (value: number) => void, help?: string, tooltip?: (v: number) => string) {
    return html`<sl-range
      class=${cls}
      label=${label}
      help-text=${help ?? nothing}
      min=${min}
      max=${max}
      step=${step}
      .value=${value}
      .tooltipFormatter=${tooltip ?? ((v: number) => String(v))}
      @sl-input=${(event: Event) => write(rangeValue(event))}
    ></sl-range>`;
  }

  #script() {
    const p = prompterSettings;
    const strip = p.readingStrip;
    return html`<section>
      <h3>${t("The script")}</h3>
      ${this.#range("text-scale", t("Text size: {percent(prompter.textScale)}", [percent(p.textScale)]), p.textScale, 0.5, 2.75, 0.05, (textScale) => updatePrompterSettings({ textScale }), t("Headings stay bigger than the rest at every size."), percent)}
      <velmora-option-select
        class="font"
        label=${t("Font")}
        help=${t("OpenDyslexic and Lexend are made to be easier to read with dyslexia.")}
        .value=${p.font}
        .options=${prompterFonts.map((font) => ({ value: font, label: fontLabels[font], font: fontFamilies[font] ?? undefined }))}
        .onChange=${(font: PrompterFont) => updatePrompterSettings({ font })}
      ></velmora-option-select>
      <velmora-option-select
        class="reading-strip"
        label=${t("Reading strip")}
        help=${stripHelp[strip]()}
        .value=${strip}
        .options=${[
          { value: "off", label: t("Off") },
          { value: "after", label: t("Shade after the current line") },
          { value: "others", label: t("Shade the other lines") },
          { value: "line", label: t("Shade behind the current line") },
        ].filter((option) => (readingStrips as readonly string[]).includes(option.value))}
        .onChange=${(readingStrip: ReadingStrip) => updatePrompterSettings({ readingStrip })}
      ></velmora-option-select>
      ${strip === "after" || strip === "others"
        ? this.#range(
            "strip-dim",
            strip === "after" ? t("Dim the lines after: {percent(prompter.stripDim)}", [percent(p.stripDim)]) : t("Dim other lines: {percent(prompter.stripDim)}", [percent(p.stripDim)]),
            p.stripDim,
            0.1,
            1,
            0.05,
            (stripDim) => updatePrompterSettings({ stripDim }),
            t("At 100%, those lines are hidden."),
            percent,
          )
        : nothing}
      ${strip === "line"
        ? this.#range("strip-shade", t("Shade strength: {percent(prompter.stripShade)}", [percent(p.stripShade)]), p.stripShade, 0.06, 0.3, 0.02, (stripShade) => updatePrompterSettings({ stripShade }), t("At full strength, words you've already read on the line are harder to see."), percent)
        : nothing}
      ${this.#range(
        "lines-above",
        t("Above the line you're reading: {lines(prompter.linesAbove)}", [p.linesAbove === 1 ? t("1 line") : t("{n} lines", [p.linesAbove])]),
        p.linesAbove,
        0,
        5,
        1,
        (linesAbove) => updatePrompterSettings({ linesAbove }),
        t("How many lines you've already read stay visible as the script scrolls."),
      )}
      ${this.#range(
        "line-length",
        t("Longest line: {lineLengthText(prompter.lineLength)}", [lineLengthText(p.lineLength)]),
        p.lineLength === null ? 80 : Math.min(80, p.lineLength),
        45,
        80,
        5,
        (length) => updatePrompterSettings({ lineLength: length >= 80 ? null : length }),
        t("Applies to the prompter and the script editor. Lines of about 45 to 75 characters are the most comfortable to read. Larger text or a narrower window makes lines shorter."),
      )}
      <sl-switch class="mirror" .checked=${p.mirror} @sl-change=${(e: Event) => updatePrompterSettings({ mirror: (e.target as HTMLInputElement).checked })}
        >${t("Mirror text")}</sl-switch
      >
      <sl-switch
        class="fullscreen-camera"
        .checked=${p.fullscreenCamera}
        help-text=${t("In full screen, a small camera preview in the lower right helps you check your framing. It only shows when you record the camera with your script.")}
        @sl-change=${(e: Event) => updatePrompterSettings({ fullscreenCamera: (e.target as HTMLInputElement).checked })}
        >${t("Camera in the corner when full screen")}</sl-switch
      >
    </section>`;
  }

  #reading() {
    const p = prompterSettings;
    return html`<section>
      <h3>${t("Reading")}</h3>
      ${this.#range("wpm", t("Set speed: {prompter.wpm} words a minute", [p.wpm]), p.wpm, 60, 260, 10, (wpm) => updatePrompterSettings({ wpm }))}
      <sl-switch class="follow-recording" .checked=${p.followRecording} @sl-change=${(e: Event) => updatePrompterSettings({ followRecording: (e.target as HTMLInputElement).checked })}
        >${t("Start with recording")}</sl-switch
      >
      <sl-switch
        class="clicker-keys"
        .checked=${p.clickerKeys}
        help-text=${t("B or . starts and stops the prompter from anywhere in the window, so a clicker's blank-screen button works. Turn this off if those keys get in your way.")}
        @sl-change=${(e: Event) => updatePrompterSettings({ clickerKeys: (e.target as HTMLInputElement).checked })}
        >${t("Clicker keys")}</sl-switch
      >
      ${this.listener ? html`<velmora-speech-microphone-picker .listener=${this.listener}></velmora-speech-microphone-picker>` : nothing}
    </section>`;
  }

  #whileRecording() {
    const current = appSettings.recordSource;
    return html`<section>
      <h3>${t("While recording")}</h3>
      <velmora-option-select
        class="record-source"
        label=${t("What to record with a script")}
        help=${recordSourceHelp(sourceProblem) ?? nothing}
        .value=${current}
        .options=${recordSources.map((source) => ({
          value: source,
          label: t(recordSourceLabels[source]),
          disabled: source !== current && sourceProblem(source) !== null,
        }))}
        .onChange=${(recordSource: RecordSource) => updateSettings({ recordSource })}
      ></velmora-option-select>
      <velmora-option-select
        class="record-layout"
        label=${t("While recording with a script")}
        .value=${appSettings.recordLayout}
        .options=${[
          { value: "side", label: t("Script beside the preview") },
          { value: "above", label: t("Script above the preview (nearer the camera)") },
        ].filter((option) => (recordLayouts as readonly string[]).includes(option.value))}
        .onChange=${(recordLayout: AppSettings["recordLayout"]) => updateSettings({ recordLayout })}
      ></velmora-option-select>
    </section>`;
  }

  #hideHelp() {
    const target = appTarget();
    if (target === "macos")
      return t(
        "Velmora's screen recordings show what's behind the prompter window instead, so only you see your script. Video calls and other apps, like Zoom and OBS, may still show it, depending on how they capture the screen, so check before you share.",
      );
    if (target === "windows")
      return t("Video calls, screen sharing and screen recordings, including Velmora's, show what's behind the prompter window instead, so only you see your script.");
    return null;
  }

  #displaySelect() {
    const displays = this.displays;
    if (!displays || displays.length < 2) return nothing;
    return html`<velmora-option-select
      class="prompter-display"
      label=${t("The prompter window opens")}
      help=${t("Choose full screen to fill a second screen or a prompter monitor. Press Escape there to make it a window again.")}
      placeholder=${t("On a display that isn't connected (as a window here)")}
      ?disabled=${!appSettings.prompterWindow}
      .value=${appSettings.prompterDisplay}
      .options=${[
        { value: "", label: t("As a window on this display") },
        ...displays.map((m) => ({
          value: m.name,
          label:
            m.name === this.here
              ? t("Full screen on {m.name} ({m.size.width}×{m.size.height}, this display)", [m.name, m.size.width, m.size.height])
              : t("Full screen on {m.name} ({m.size.width}×{m.size.height})", [m.name, m.size.width, m.size.height]),
        })),
      ]}
      .onChange=${(prompterDisplay: string) => updateSettings({ prompterDisplay })}
    ></velmora-option-select>`;
  }

  #window() {
    const desktop = isDesktopApp();
    const s = appSettings;
    const hideHelp = this.#hideHelp();
    return html`<section>
      <h3>${t("Prompter window")}</h3>
      <sl-switch
        class="prompter-window"
        .checked=${desktop && s.prompterWindow}
        ?disabled=${!desktop}
        @sl-change=${(e: Event) => updateSettings({ prompterWindow: (e.target as HTMLInputElement).checked })}
        >${t("Show the prompter in its own window")}
        ${desktop
          ? nothing
          : html`<div slot="help-text">
              ${isDesktopBrowser() ? t("In a browser, click the window button in the prompter instead.") : html`<velmora-not-here feature="prompterWindow"></velmora-not-here>`}
            </div>`}
      </sl-switch>
      ${desktop
        ? html`<sl-switch
              class="prompter-on-top"
              .checked=${this.keepAbove && s.prompterOnTop}
              ?disabled=${!this.keepAbove || !s.prompterWindow}
              help-text=${this.keepAbove ? nothing : t("This desktop doesn't let apps keep a window on top. Instead, use Always on Top in the prompter window's menu (Alt+Space).")}
              @sl-change=${(e: Event) => updateSettings({ prompterOnTop: (e.target as HTMLInputElement).checked })}
              >${t("Keep the prompter window on top")}</sl-switch
            >
            <sl-switch
              class="prompter-hidden"
              .checked=${canHideWindows() && s.prompterHidden}
              ?disabled=${!canHideWindows() || !s.prompterWindow}
              @sl-change=${(e: Event) => updateSettings({ prompterHidden: (e.target as HTMLInputElement).checked })}
              >${t("Hide the prompter window from screen sharing")}
              <div slot="help-text">${hideHelp ?? html`<velmora-not-here feature="hidePrompter"></velmora-not-here>`}</div>
            </sl-switch>
            ${this.#displaySelect()}`
        : nothing}
    </section>`;
  }

  override render() {
    return html`${this.#script()}${this.#reading()}${this.#whileRecording()}${this.#window()}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-prompter-settings": PrompterSettingsPanel;
  }
}
