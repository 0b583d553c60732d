import "@shoelace-style/shoelace/dist/components/alert/alert.js";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import "@shoelace-style/shoelace/dist/components/radio-button/radio-button.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { bridgeEmit } from "../../base/bridge";
import { isDesktopBrowser } from "../../base/platform";
import { Tracking, effect, untracked, watch } from "../../base/reactive";
import { recordingActivity } from "../../base/recording";
import { appSettings, layoutTextSize } from "../../base/settings";
import { openSettings } from "../../base/settings/opener";
import { t } from "../../i18n/index";
import { library } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import type { LibraryEntry } from "../../library/backend";
import { HintRefresh, heardWords, languageKit, ScriptFollower, scriptWords, type ScriptWordModel } from "../follow/index";
import { SpeechListener } from "../listen/speech-listener";
import { failureText } from "../listen/types";
import { ReadingPace, wordWeights } from "../pace/index";
import { scriptBlocks } from "../script/stored";
import "./camera-corner";
import { chooseScript } from "./choose-script";
import { pageKeyAction, viewKeyAction } from "./keys";
import { openPopOut, type PopOut } from "./pop-out";
import { recorderControls } from "../../base/recorder-controls";
import { relaySession, relayStatus, type PrompterState } from "../../base/relay-host";
import { checkAsk, checkHeard, scaledText } from "./remote";
import type { ScriptView } from "./script-view";
import "./script-view";
import { clamp, prompterSettings, savePrompterSettings, scriptViewLabel, WPM, type PrompterMode } from "./settings";

// The prompter: which script it shows, where the reading position stands, when
// it listens, and how the position moves with the voice or at a set speed.

const SCRIPTS = "Scripts";
const NOT_HEARING_MS = 6000;
const REMOTE_YIELD_MS = 3000;

const isScriptFile = (entry: LibraryEntry) => /\.(txt|md)$/i.test(entry.name);
const isMarkdown = (path: string) => /\.(md|markdown)$/i.test(path);

/** The name a script is shown by: no "Scripts/" in front, no ".txt"/".md" after. */
export function scriptDisplayName(path: string): string {
  return path.replace(/^Scripts\//, "").replace(/\.(txt|md)$/i, "");
}

function scriptTitle(path: string): string {
  return (path.split("/").pop() ?? path).replace(/\.(txt|md)$/i, "");
}

const now = () => performance.now();

@customElement("velmora-prompter-panel")
export class PrompterPanel extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      min-height: 0;
      height: 100%;
      box-sizing: border-box;
    }
    .frame {
      display: flex;
      flex-direction: column;
      flex: 1;
      /* Notices above never squeeze the text away: they scroll in what the text leaves. */
      min-height: 60%;
      background: #000;
      color: #fff;
    }
    .frame:fullscreen {
      width: 100vw;
      height: 100vh;
    }
    .controls {
      display: flex;
      flex-wrap: wrap;
      align-items: center;
      gap: var(--sl-spacing-x-small);
      padding: var(--sl-spacing-x-small) var(--sl-spacing-small);
      background: var(--sl-color-neutral-0);
      color: var(--sl-color-neutral-900);
    }
    .controls .spacer {
      flex: 1;
    }
    .elapsed {
      font-variant-numeric: tabular-nums;
    }
    .view {
      position: relative;
      flex: 1;
      min-height: 0;
    }
    velmora-script-view {
      position: absolute;
      inset: 0;
    }
    velmora-camera-corner {
      position: absolute;
      right: 1rem;
      bottom: 1rem;
    }
    .status {
      min-height: 1.5em;
      padding: 0.25rem var(--sl-spacing-small);
      color: #aaa;
      font-size: var(--sl-font-size-small);
      white-space: nowrap;
      overflow: hidden;
      text-overflow: ellipsis;
    }
    .status.heard {
      font-style: italic;
    }
    sl-alert {
      margin: var(--sl-spacing-x-small);
    }
    .alerts {
      flex: 0 1 auto;
      min-height: 0;
      overflow: auto;
    }
    .hint {
      padding: var(--sl-spacing-large);
      color: var(--sl-color-neutral-600);
    }
  `;

  @property({ type: Boolean }) standalone = false;
  @property({ type: Boolean }) embedded = false;

  @state() private scripts: LibraryEntry[] = [];
  @state() private scriptText = "";
  @state() private loadedPath: string | null = null;
  @state() private error: string | null = null;
  @state() private script: ScriptWordModel = scriptWords([]);
  @state() private position = -1;
  @state() private timedRunning = false;
  @state() private notHearing = false;
  @state() private fullscreen = false;
  @state() private popOutOpen = false;
  @state() private panelWidth = 0;

  @query("velmora-script-view") private view?: ScriptView;
  @query(".frame") private frame?: HTMLElement;

  readonly listener = new SpeechListener();
  #follower = new ScriptFollower([]);
  #weights: number[] = [];
  #pace = new ReadingPace([]);
  #lastLocalMatch = -Infinity;
  #finalsSeen = 0;
  #hints = new HintRefresh();
  #followTimer: ReturnType<typeof setTimeout> | null = null;
  #timedTimer: ReturnType<typeof setTimeout> | null = null;
  #notHearingTimer: ReturnType<typeof setTimeout> | null = null;
  #readSeq = 0;
  #popOut: PopOut | null = null;
  #stops: (() => void)[] = [];
  #resize?: ResizeObserver;
  #published = "";
  #textVersion = 0;
  /** A recording started before the script was read: play once it is. */
  #playWhenLoaded = false;

  // ----- derived values

  get playing(): boolean {
    return prompterSettings.mode === "timed" ? this.timedRunning : this.listener.isActive;
  }

  get heardText(): string {
    return this.listener.partial || this.listener.finals.at(-1) || "";
  }

  get compact(): boolean {
    return this.panelWidth > 0 && this.panelWidth / layoutTextSize() < 600;
  }

  get settingsLocked(): boolean {
    return this.playing || recordingActivity.active;
  }

  get wordCount(): number {
    return this.script.words.length;
  }

  /** The shown position; for tests and the benchmark. */
  get readingPosition(): number {
    return this.position;
  }

  // ----- life cycle

  override connectedCallback(): void {
    super.connectedCallback();
    const stops = this.#stops;
    // The script list follows the library.
    stops.push(watch(() => libraryStore.version, () => void this.#listScripts(), true));
    // The text follows the chosen path and the library.
    stops.push(watch(() => `${libraryStore.version}\n${prompterSettings.scriptPath ?? ""}`, () => void this.#readScript(), true));
    // Every change of the settings is stored, so direct assignments persist.
    stops.push(watch(() => JSON.stringify({ ...prompterSettings }), () => savePrompterSettings()));
    // The reading pace takes the voice-follow settings.
    stops.push(
      effect(() => {
        const options = {
          lead: appSettings.followLead,
          headStartMs: appSettings.followHeadStartMs,
          coastMs: appSettings.followCoastMs,
          settleMs: appSettings.followSettleMs,
        };
        untracked(() => (this.#pace.options = { ...this.#pace.options, ...options }));
      }),
    );
    // A new language rebuilds the follower.
    stops.push(watch(() => this.listener.language, () => this.#rebuild()));
    // The voice-follow loop.
    stops.push(
      watch(
        () => `${this.listener.finals.length}\n${this.listener.finals.at(-1) ?? ""}\n${this.listener.partial}`,
        () => this.#onHeard(),
      ),
    );
    stops.push(
      watch(
        () => this.listener.isActive,
        (active) => {
          if (!active) this.#cancelFollowTimer();
        },
      ),
    );
    // Following the recording: starting and stopping with it.
    let recording = false;
    stops.push(
      effect(() => {
        const active = recordingActivity.active;
        if (active === recording) return;
        recording = active;
        untracked(() => {
          if (!prompterSettings.followRecording) return;
          this.#playWhenLoaded = active && this.wordCount === 0 && prompterSettings.scriptPath !== null;
          if (active) this.play();
          else this.stop();
        });
      }),
    );
    // The 6-second wait for speech restarts on listening, heard text and status.
    stops.push(
      watch(
        () => `${this.listener.state === "listening"}\n${this.heardText}\n${this.listener.status ?? ""}`,
        () => this.#restartNotHearing(),
        true,
      ),
    );
    // The timed scroll moves on from each word.
    stops.push(watch(() => prompterSettings.wpm, () => this.#scheduleTimed()));
    stops.push(relaySession.attach({ ask: (ask) => this.handleAsk(ask), heard: (index) => this.handleHeard(index) }));
    // Page keys, in this page and in the pop-out.
    const onKey = (event: KeyboardEvent) => this.#onPageKey(event);
    document.addEventListener("keydown", onKey);
    stops.push(() => document.removeEventListener("keydown", onKey));
    const onFullscreen = () => (this.fullscreen = !!this.frame && document.fullscreenElement === this.frame);
    document.addEventListener("fullscreenchange", onFullscreen);
    stops.push(() => document.removeEventListener("fullscreenchange", onFullscreen));
    const onPageHide = () => this.#closePopOut();
    window.addEventListener("pagehide", onPageHide);
    stops.push(() => window.removeEventListener("pagehide", onPageHide));
    this.#resize = new ResizeObserver((entries) => (this.panelWidth = entries[0]?.contentRect.width ?? 0));
    this.#resize.observe(this);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#closePopOut();
    this.timedRunning = false;
    this.#clearTimed();
    this.#cancelFollowTimer();
    if (this.#notHearingTimer) clearTimeout(this.#notHearingTimer);
    if (this.listener.isActive) void this.listener.stop();
    this.listener.dispose();
    this.#stops.forEach((stop) => stop());
    this.#stops = [];
    this.#resize?.disconnect();
  }

  // ----- script list and loading

  async #listScripts(): Promise<void> {
    try {
      const scripts = await libraryStore.findFiles(isScriptFile, SCRIPTS);
      this.scripts = scripts;
      const chosen = prompterSettings.scriptPath;
      if (!scripts.some((entry) => entry.path === chosen)) prompterSettings.scriptPath = scripts[0]?.path ?? null;
    } catch (error) {
      this.error = failureText(error);
    }
  }

  async #readScript(): Promise<void> {
    const seq = ++this.#readSeq;
    const path = prompterSettings.scriptPath;
    if (path === null) {
      this.#setText("", null);
      return;
    }
    try {
      const text = await library().readText(path);
      if (seq === this.#readSeq) this.#setText(text, path);
    } catch (error) {
      if (seq !== this.#readSeq) return;
      // A script deleted or moved away while it is shown is no failure: the list moves the prompter
      // on to another script (or none), and that change reads it.
      await this.#listScripts();
      if (seq === this.#readSeq && prompterSettings.scriptPath === path) this.error = failureText(error);
    }
  }

  #setText(text: string, path: string | null): void {
    if (text === this.scriptText && path === this.loadedPath) return;
    this.scriptText = text;
    this.loadedPath = path;
    this.#textVersion++;
    this.#rebuild();
  }

  #rebuild(): void {
    const path = this.loadedPath;
    const model = scriptWords(path === null ? [] : scriptBlocks(this.scriptText, path));
    this.script = model;
    this.#follower = new ScriptFollower(model.words, languageKit(this.listener.language), model.names);
    this.#weights = wordWeights(model);
    this.#pace = new ReadingPace(this.#weights, this.#pace.options);
    this.jump(-1);
    if (this.#playWhenLoaded && model.words.length && recordingActivity.active) {
      this.#playWhenLoaded = false;
      this.play();
    }
  }

  // ----- moving the position

  /** Sets the position by hand. */
  jump(index: number): void {
    this.#cancelFollowTimer();
    this.#follower.position = index;
    this.listener.setHints(this.#hints.now(this.script, index));
    this.#pace.heard(index, now(), true);
    this.#setPosition(index);
  }

  #setPosition(index: number): void {
    if (index === this.position) return;
    this.position = index;
    this.#scheduleTimed();
  }

  #onHeard(): void {
    const finals = this.listener.finals;
    const text = `${finals.at(-1) ?? ""} ${this.listener.partial}`;
    const words = heardWords(text, this.#follower.lang);
    const time = now();
    if (this.#follower.update(words)) {
      this.#lastLocalMatch = time;
      this.#pace.heard(this.#follower.position, time);
      // During a long stretch without a pause the hints follow the reading, not only on finals.
      const hints = this.#hints.moved(this.script, this.#follower.position);
      if (hints) this.listener.setHints(hints);
    }
    if (finals.length !== this.#finalsSeen) {
      this.#finalsSeen = finals.length;
      this.#pace.paused();
      this.listener.setHints(this.#hints.now(this.script, this.#follower.position));
    }
    this.#reevaluate();
  }

  #reevaluate = (): void => {
    this.#cancelFollowTimer();
    const time = now();
    this.#setPosition(this.#pace.at(time));
    if (this.listener.state === "listening" || this.listener.state === "starting") {
      const wait = this.#pace.nextChange(time);
      if (wait !== null) this.#followTimer = setTimeout(this.#reevaluate, wait);
    }
  };

  #cancelFollowTimer(): void {
    if (this.#followTimer !== null) clearTimeout(this.#followTimer);
    this.#followTimer = null;
  }

  #clearTimed(): void {
    if (this.#timedTimer !== null) clearTimeout(this.#timedTimer);
    this.#timedTimer = null;
  }

  #scheduleTimed(): void {
    this.#clearTimed();
    if (!this.timedRunning) return;
    const next = this.position + 1;
    if (next >= this.wordCount) {
      this.timedRunning = false;
      return;
    }
    const delay = this.position < 0 ? 300 : ((this.#weights[this.position] ?? 1) * 60_000) / prompterSettings.wpm;
    this.#timedTimer = setTimeout(() => {
      this.#timedTimer = null;
      this.jump(next);
    }, delay);
  }

  // ----- play and stop

  listen(): void {
    if (!this.wordCount) return;
    this.error = null;
    this.listener.clear();
    this.#finalsSeen = 0;
    void this.listener.listen();
    this.view?.focus();
  }

  play(): void {
    if (prompterSettings.mode === "voice") {
      this.listen();
      return;
    }
    if (!this.wordCount) return;
    if (this.position >= this.wordCount - 1) this.jump(-1);
    this.timedRunning = true;
    this.#scheduleTimed();
    this.view?.focus();
  }

  stop(): void {
    this.timedRunning = false;
    this.#clearTimed();
    if (this.listener.isActive) void this.listener.stop();
  }

  toggle(): void {
    if (this.playing) this.stop();
    else this.play();
  }

  setMode(mode: PrompterMode): void {
    if (mode === prompterSettings.mode) return;
    this.listener.lastError = null;
    prompterSettings.mode = mode;
    this.stop();
    if (recordingActivity.active && prompterSettings.followRecording) this.play();
  }

  changeSpeed(by: number): void {
    prompterSettings.wpm = clamp(prompterSettings.wpm + by, WPM.min, WPM.max);
  }

  restart(): void {
    this.jump(-1);
    this.view?.focus();
  }

  // ----- remote control

  handleAsk(raw: unknown): void {
    const ask = checkAsk(raw, this.wordCount, this.script.paragraphs.length);
    if (!ask) return;
    switch (ask.do) {
      case "start":
        if (!this.playing) this.play();
        break;
      case "stop":
        if (this.playing) this.stop();
        break;
      case "speed":
        this.changeSpeed(ask.by * 10);
        break;
      case "line": {
        const to = this.view?.lineStart(ask.by);
        if (to !== null && to !== undefined) this.jump(to);
        break;
      }
      case "paragraph": {
        const first = this.script.paragraphs[ask.index]?.find((piece) => piece.kind === "word");
        if (first?.index !== undefined) this.jump(first.index);
        break;
      }
      case "word":
        this.jump(ask.index);
        break;
      case "size":
        prompterSettings.textScale = scaledText(prompterSettings.textScale, ask.by);
        break;
    }
  }

  handleHeard(raw: unknown): void {
    const index = checkHeard(raw, this.wordCount);
    if (index === null) return;
    if (this.listener.isActive && now() - this.#lastLocalMatch < REMOTE_YIELD_MS) return;
    if (index !== this.position) this.jump(index);
  }

  #prompterState(): PrompterState {
    const path = prompterSettings.scriptPath;
    return {
      script:
        path !== null && this.loadedPath === path
          ? { id: path, title: scriptTitle(path), format: isMarkdown(path) ? "md" : "txt", text: this.scriptText }
          : null,
      position: this.position,
      playing: this.playing,
      mode: prompterSettings.mode,
      wpm: prompterSettings.wpm,
      textScale: prompterSettings.textScale,
      mirror: prompterSettings.mirror,
      font: prompterSettings.font,
    };
  }

  // ----- keys

  #onPageKey(event: KeyboardEvent, body: Element | null = document.body): void {
    const action = pageKeyAction(event, prompterSettings.clickerKeys, body);
    if (!action) return;
    if (action === "toggle") {
      event.preventDefault();
      this.toggle();
      return;
    }
    const to = this.view?.lineStart(action === "line-down" ? 1 : -1);
    if (to === null || to === undefined) return;
    event.preventDefault();
    this.jump(to);
  }

  #onViewKey = (event: KeyboardEvent): void => {
    const timed = prompterSettings.mode === "timed";
    const action = viewKeyAction(event, timed);
    if (!action) return;
    event.preventDefault();
    switch (action) {
      case "toggle":
        this.toggle();
        break;
      case "faster":
        this.changeSpeed(10);
        break;
      case "slower":
        this.changeSpeed(-10);
        break;
      case "line-up":
      case "line-down": {
        const to = this.view?.lineStart(action === "line-down" ? 1 : -1);
        if (to !== null && to !== undefined) this.jump(to);
        break;
      }
      case "restart":
        this.restart();
        break;
      case "next-word":
        this.jump(Math.min(this.wordCount - 1, this.position + 1));
        break;
      case "previous-word":
        this.jump(Math.max(-1, this.position - 1));
        break;
    }
  };

  // ----- status line

  #restartNotHearing(): void {
    if (this.#notHearingTimer) clearTimeout(this.#notHearingTimer);
    this.notHearing = false;
    if (this.listener.state !== "listening" || this.heardText) return;
    this.#notHearingTimer = setTimeout(() => (this.notHearing = true), NOT_HEARING_MS);
  }

  get statusLine(): { text: string; heard: boolean } | null {
    const settings = prompterSettings;
    if (settings.mode === "timed") {
      return this.timedRunning
        ? { text: t("Scrolling at {settings.wpm} words a minute. Press ↑ or ↓ to change the speed, or Space to pause.", [settings.wpm]), heard: false }
        : null;
    }
    const listener = this.listener;
    if (listener.status) return { text: listener.status, heard: false };
    if (listener.state !== "listening") return null;
    const heard = this.heardText;
    if (heard) return { text: t("Heard: “{heard}”", [heard]), heard: true };
    if (this.notHearing) {
      return {
        text: listener.inputDevices.length
          ? t("Not hearing anything yet. Check that the right microphone is chosen in Settings › Prompter, and that it's on and not muted.")
          : t("Not hearing anything yet. Check that your microphone is on, not muted, and set as the system's default input."),
        heard: false,
      };
    }
    return { text: t("Listening. Read aloud and the highlight follows you."), heard: false };
  }

  // ----- pop-out and full screen

  async #togglePopOut(): Promise<void> {
    if (this.#popOut) {
      this.#closePopOut();
      return;
    }
    try {
      this.#popOut = await openPopOut(t("Prompter"), {
        onKey: (event, body) => this.#onPageKey(event, body),
        onClosed: () => {
          this.#popOut = null;
          this.popOutOpen = false;
        },
      });
      this.#popOut.update(this.#viewValues());
      this.popOutOpen = true;
    } catch (error) {
      this.error = failureText(error);
    }
  }

  #closePopOut(): void {
    const popOut = this.#popOut;
    this.#popOut = null;
    this.popOutOpen = false;
    popOut?.close();
  }

  async #toggleFullscreen(): Promise<void> {
    try {
      if (document.fullscreenElement) await document.exitFullscreen();
      else await this.frame?.requestFullscreen();
    } catch (error) {
      this.error = failureText(error);
    }
  }

  #openSettings(): void {
    if (!openSettings("prompter")) void bridgeEmit("open-settings", "prompter");
  }

  // ----- drawing

  protected override updated(changed: Map<PropertyKey, unknown>): void {
    super.updated(changed);
    this.#popOut?.update(this.#viewValues());
    // The published state for joined devices, whenever a field of it changes.
    // The script's text changes only with its path or a new read, so the key leaves it out.
    const state = this.#prompterState();
    const key = JSON.stringify({ ...state, script: state.script && { ...state.script, text: this.#textVersion } });
    if (key !== this.#published) {
      this.#published = key;
      relaySession.publish(state);
    }
  }

  #viewValues() {
    const s = prompterSettings;
    const status = this.statusLine;
    return {
      script: this.script,
      position: this.position,
      textScale: s.textScale,
      font: s.font,
      mirror: s.mirror,
      readingStrip: s.readingStrip,
      stripDim: s.stripDim,
      stripShade: s.stripShade,
      linesAbove: s.linesAbove,
      lineLength: s.lineLength,
      glide: s.mode === "timed",
      label: scriptViewLabel(s.mode === "timed"),
      note: status?.text ?? "",
    };
  }

  #playButton() {
    const words = this.wordCount > 0;
    if (prompterSettings.mode === "voice") {
      const active = this.listener.isActive;
      return html`<sl-button
        variant="primary"
        size="small"
        class="play"
        ?disabled=${!words || (!active && !this.listener.isSupported)}
        @click=${() => (active ? this.stop() : this.listen())}
      >
        <sl-icon slot="prefix" name=${active ? "stop-fill" : "mic-fill"}></sl-icon>
        ${active ? t("Stop listening") : t("Start listening")}
      </sl-button>`;
    }
    return html`<sl-button variant="primary" size="small" class="play" ?disabled=${!words} @click=${() => this.toggle()}>
      <sl-icon slot="prefix" name=${this.timedRunning ? "pause-fill" : "play-fill"}></sl-icon>
      ${this.timedRunning ? t("Pause") : t("Play")}
    </sl-button>`;
  }

  #recorderButtons() {
    const recorder = this.embedded ? recorderControls.current : null;
    if (!recorder) return this.#playButton();
    if (recorder.recording) {
      const minutes = Math.floor(recorder.elapsed / 60);
      const seconds = String(recorder.elapsed % 60).padStart(2, "0");
      const time = `${minutes}:${seconds}`;
      return html`<span class="elapsed">${this.compact ? time : `${recorder.statusText ?? ""} · ${time}`}</span>
        <sl-button variant="danger" size="small" ?disabled=${recorder.busy} @click=${() => recorder.stop()}>${t("Stop")}</sl-button>`;
    }
    return html`${recorder.cancel
        ? html`<sl-button size="small" ?disabled=${!recorder.canCancel} @click=${() => recorder.cancel?.()}>${t("Cancel")}</sl-button>`
        : nothing}
      <sl-button variant="primary" size="small" title=${recorder.recordTooltip ?? nothing} ?disabled=${!recorder.ready} @click=${() => recorder.record()}>
        ${recorder.recordIcon ? html`<sl-icon slot="prefix" name=${recorder.recordIcon}></sl-icon>` : nothing}${recorder.recordLabel}
      </sl-button>
      ${this.#playButton()}`;
  }

  #alerts() {
    const voice = prompterSettings.mode === "voice";
    const listenerError = this.listener.lastError;
    const text = [this.error, listenerError].filter(Boolean).join(" ");
    const toTimed = html`<sl-button size="small" slot="footer" class="to-timed" @click=${() => this.#scrollInstead()}>${t("Scroll at a set speed instead")}</sl-button>`;
    const availability = this.listener.availability;
    return html`<div class="alerts">${text
      ? html`<sl-alert variant="danger" open class="error">
          ${voice && listenerError ? html`<strong>${t("Can't follow your voice.")}</strong> ` : nothing}${text}
          ${voice && listenerError ? html`<div>${toTimed}</div>` : nothing}
        </sl-alert>`
      : nothing}
    ${voice && availability && !availability.available
      ? html`<sl-alert variant="warning" open class="unavailable">
          <strong>${t("Can't follow your voice.")}</strong> ${availability.reason || t("Speech recognition isn't available.")}
          <div>${toTimed}</div>
        </sl-alert>`
      : nothing}</div>`;
  }

  #scrollInstead(): void {
    this.setMode("timed");
    if (!this.playing) this.play();
  }

  async #chooseScript(): Promise<void> {
    const path = await chooseScript(prompterSettings.scriptPath);
    if (path !== null) prompterSettings.scriptPath = path;
  }

  override render() {
    const s = prompterSettings;
    const words = this.wordCount > 0;
    if (s.scriptPath === null) {
      return html`${this.#alerts()}
        <div class="hint">${t("No scripts yet. Write one in the library's Scripts.")}</div>`;
    }
    const status = this.statusLine;
    const values = this.#viewValues();
    const popOutShown = isDesktopBrowser();
    const showCamera =
      this.fullscreen && s.fullscreenCamera && (appSettings.recordSource === "camera" || appSettings.recordSource === "both");
    return html`
      ${this.#alerts()}
      <div class="frame">
        <div class="controls">
          ${this.standalone && this.scripts.length
            ? html`<sl-button size="small" class="script" caret @click=${() => void this.#chooseScript()}>
                ${t("Script")}: ${chosenName(s.scriptPath)}
              </sl-button>`
            : nothing}
          <sl-radio-group
            size="small"
            label=${t("Scroll")}
            class="mode"
            value=${s.mode}
            @sl-change=${(e: Event) => this.setMode((e.target as HTMLInputElement).value === "timed" ? "timed" : "voice")}
          >
            <sl-radio-button value="voice">${t("With my voice")}</sl-radio-button>
            <sl-radio-button value="timed">${t("At a set speed")}</sl-radio-button>
          </sl-radio-group>
          ${this.#recorderButtons()}
          <sl-button size="small" class="restart" ?disabled=${!words} @click=${() => this.restart()}>${t("Restart")}</sl-button>
          ${popOutShown
            ? html`<sl-button size="small" ?disabled=${!this.popOutOpen && !words} @click=${() => void this.#togglePopOut()}>
                ${this.popOutOpen
                  ? t("Close the prompter's window")
                  : "documentPictureInPicture" in window
                    ? t("Open in a window on top")
                    : t("Open in its own window")}
              </sl-button>`
            : nothing}
          ${document.fullscreenEnabled
            ? html`<sl-button size="small" ?disabled=${!words} @click=${() => void this.#toggleFullscreen()}>${t("Full screen")}</sl-button>`
            : nothing}
          ${relayStatus.available
            ? html`<sl-button size="small" class="devices" @click=${() => relaySession.openDialog()}>
                ${relayStatus.status === "on" && relayStatus.joined > 0
                  ? t("Use another device ({n} joined)", [String(relayStatus.joined)])
                  : t("Use another device")}
              </sl-button>`
            : nothing}
          <span class="spacer"></span>
          <sl-button size="small" class="settings" ?disabled=${this.settingsLocked} @click=${() => this.#openSettings()}>
            ${t("Prompter settings")}
          </sl-button>
        </div>
        <div class="view">
          <velmora-script-view
            .script=${values.script}
            .position=${values.position}
            .textScale=${values.textScale}
            .font=${values.font}
            .mirror=${values.mirror}
            .readingStrip=${values.readingStrip}
            .stripDim=${values.stripDim}
            .stripShade=${values.stripShade}
            .linesAbove=${values.linesAbove}
            .lineLength=${values.lineLength}
            .glide=${values.glide}
            .pad=${this.fullscreen ? "wide" : this.embedded ? "tight" : "normal"}
            .label=${values.label}
            .onkeydownHandler=${this.#onViewKey}
            .onword=${(index: number) => this.jump(index)}
          ></velmora-script-view>
          ${showCamera ? html`<velmora-camera-corner></velmora-camera-corner>` : nothing}
        </div>
        <div class="status ${status?.heard ? "heard" : ""}" aria-live=${status?.heard ? "off" : "polite"}>${status?.text ?? ""}</div>
      </div>
    `;
  }
}

function chosenName(path: string | null): string {
  return path === null ? t("None") : scriptDisplayName(path);
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-prompter-panel": PrompterPanel;
  }
}
