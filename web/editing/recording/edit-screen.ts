// The edit screen of one recording: the player, a timeline with the cuts and
// mutes, tools to cut, mute, change the speed and the sound, and saving.
// Nothing is written until the user saves.
import { librarySync } from "../../library/sync-view";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/dropdown/dropdown.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/menu/menu.js";
import "@shoelace-style/shoelace/dist/components/menu-item/menu-item.js";
import "@shoelace-style/shoelace/dist/components/progress-bar/progress-bar.js";
import "@shoelace-style/shoelace/dist/components/select/select.js";
import "@shoelace-style/shoelace/dist/components/option/option.js";
import "@shoelace-style/shoelace/dist/components/tab/tab.js";
import "@shoelace-style/shoelace/dist/components/tab-group/tab-group.js";
import "@shoelace-style/shoelace/dist/components/tab-panel/tab-panel.js";
import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import "../captions/captions-tool";
import "../captions/chapters-tool";
import "../captions/extract-actions";
import { chaptersTip } from "../captions/chapter-edits";
import type { MediaPlayer } from "../captions/player";
import { toast } from "../../base/notices";
import { screens } from "../../base/screens";
import { appSettings } from "../../base/settings";
import { t } from "../../i18n/index";
import { library } from "../../library/library";
import type { MediaUrl } from "../../library/backend";
import { baseName, extensionOf, stemOf } from "../../library/paths";
import type { Transcript } from "../../library/side-files";
import { effect, untracked } from "../../base/reactive";
import { inApp } from "../../base/platform";
import { stepText, TranscriptHolder } from "../../speech/pipeline/holder";
import { defaultFillerOptions, planFillerCuts, type FillerOptions } from "./fillers";
import { removePreviewLeftovers } from "./preview-stretch";
import { SoundPreview } from "./sound-preview";
import { CROP_MOST, cropInset, mirrorLeftRight, mirrorTopBottom, pictureStyle, setCrop, turnLeft, turnRight } from "./picture-ops";
import type { PictureSettings } from "./sound-settings";
import { addKeyframes, keyframeGap, SLOW_GAP, slowSeekNotice } from "./keyframes";
import { formatBytes } from "../../library/free-space";
import { probeVideo } from "../../base/ffmpeg/video-info";
import type { VideoInfo } from "../../base/ffmpeg/video-info";
import { EditState, type MarkKind } from "./edit-state";
import { copyOriginal, qualityChoices, saveQualityCopy, saveQualityOver, sizeEstimate, startingChoice, type QualityChoice, type QualityLevel } from "./quality";
import { canSaveFormat, saveAsCopy, saveOver } from "./save";
import { pictureSummary, pitchLabel, soundSummary, speedLabel, type SoundSettings } from "./sound-settings";
import { cutWords, isCutWord, wordCutSpan, wordPutBackSpan, type CutWord } from "./word-cuts";
import type { Span } from "./spans";
import { clampView, dragSpan, dragThreshold, elastic, grip, rulerStep, zoomAt, type Grip, type View } from "./timeline";

const FRAME = 1 / 30;
const noiseLevels = (): [SoundSettings["noise"], string][] => [
  ["off", t("Off")],
  ["light", t("Light")],
  ["medium", t("Medium")],
  ["strong", t("Strong")],
];
const SPEEDS = [0.75, 1, 1.25, 1.5, 2];
/** 0.25 to 2 in steps of 0.05, then 2.25 to 4 in steps of 0.25. */
const OTHER_SPEEDS = [
  ...Array.from({ length: 36 }, (_, i) => Math.round((0.25 + i * 0.05) * 100) / 100),
  ...Array.from({ length: 8 }, (_, i) => 2.25 + i * 0.25),
];

const TRANSCRIPT_SHOWN = "cut-transcript-shown";
const BROWSER_NOTE_SEEN = "cut-browser-note-seen";
const STRIP_HEIGHT = "media-strip-height";
const STRIP_DEFAULT = 48;
const stored = (key: string): string | null => {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
};
const store = (key: string, value: string | null): void => {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // Storage refused (private mode, full): the choice lasts this visit.
  }
};

/** Keeps a pointer's moves coming to `element` while the button is held (a pointer no longer down can't be held). */
const capture = (element: HTMLElement, pointerId: number) => {
  try {
    element.setPointerCapture(pointerId);
  } catch {
    // Released already.
  }
};

/** A press on the timeline: on a cut or mute (and which part of it), or on the empty strip. */
interface Press {
  id: number;
  touch: boolean;
  x0: number;
  target: { kind: "cut" | "mute"; index: number; grip: Grip; span: Span } | null;
  view0: View;
  dragging: boolean;
}

/** Minutes and seconds, hours from one hour on. */
export function clock(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

const isTyping = (event: KeyboardEvent) =>
  event.composedPath().some((node) => node instanceof HTMLElement && (node.isContentEditable || ["INPUT", "TEXTAREA", "SL-INPUT", "SL-SELECT"].includes(node.tagName)));

type Ask = { kind: "fillers" } | { kind: "put-back"; span: Span } | { kind: "unmute"; span: Span } | { kind: "save-over" } | { kind: "save-as" } | { kind: "leave" } | null;

@customElement("velmora-recording-edit")
export class RecordingEdit extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
      min-height: 0;
    }
    .stage {
      position: relative;
    }
    .tab-mark {
      display: inline-block;
      width: 8px;
      height: 8px;
      margin-inline-start: 4px;
      border-radius: 50%;
      background: var(--sl-color-neutral-400);
    }
    .tab-mark.some-flagged,
    .tab-mark.not-as-scripted {
      background: var(--sl-color-warning-500);
    }
    .tab-mark.checked {
      background: var(--sl-color-success-600);
    }
    .cue-over {
      position: absolute;
      left: 50%;
      bottom: 12%;
      transform: translateX(-50%);
      max-width: 90%;
      padding: 2px 8px;
      background: rgb(0 0 0 / 75%);
      color: white;
      font-size: var(--sl-font-size-large);
      text-align: center;
      white-space: pre-line;
      pointer-events: none;
    }
    video,
    audio {
      width: 100%;
      max-height: 50vh;
      background: black;
    }
    .bar {
      display: flex;
      gap: var(--sl-spacing-x-small);
      align-items: center;
      flex-wrap: wrap;
    }
    .readout {
      font-variant-numeric: tabular-nums;
      margin-inline-end: auto;
    }
    .timeline {
      position: relative;
      height: 48px;
      background: var(--sl-color-neutral-100);
      border-radius: var(--sl-border-radius-medium);
      cursor: pointer;
      outline: none;
      overflow: hidden;
      touch-action: none;
    }
    .track {
      position: absolute;
      inset: 0;
    }
    .track.spring {
      transition: transform 250ms ease-out;
    }
    .ruler {
      position: relative;
      height: 14px;
      overflow: hidden;
      font-size: var(--sl-font-size-2x-small);
      color: var(--sl-color-neutral-600);
      font-variant-numeric: tabular-nums;
    }
    .tick {
      position: absolute;
      top: 0;
      border-left: 1px solid var(--sl-color-neutral-400);
      padding-left: 2px;
      white-space: nowrap;
    }
    .strip-grip {
      height: 6px;
      cursor: ns-resize;
      touch-action: none;
    }
    .span.cut,
    .span.mute {
      cursor: grab;
    }
    .span.dragged {
      outline: 2px solid var(--sl-color-primary-600);
    }
    .announce {
      position: absolute;
      width: 1px;
      height: 1px;
      overflow: hidden;
      clip-path: inset(50%);
    }
    .timeline:focus-visible {
      box-shadow: 0 0 0 2px var(--sl-color-primary-500);
    }
    .span {
      position: absolute;
      top: 0;
      bottom: 0;
    }
    .cut {
      background: repeating-linear-gradient(45deg, var(--sl-color-danger-300), var(--sl-color-danger-300) 4px, var(--sl-color-danger-200) 4px, var(--sl-color-danger-200) 8px);
    }
    .mute {
      top: 55%;
      background: var(--sl-color-warning-400);
    }
    .pending {
      background: var(--sl-color-primary-200);
      opacity: 0.6;
    }
    .playhead {
      position: absolute;
      top: -4px;
      bottom: -4px;
      width: 2px;
      background: var(--sl-color-primary-600);
      pointer-events: none;
    }
    .words {
      max-height: 30vh;
      overflow: auto;
      line-height: 1.8;
      user-select: none;
    }
    .word {
      cursor: pointer;
      padding: 0 1px;
      border-radius: 3px;
    }
    .word.cut {
      text-decoration: line-through;
      color: var(--sl-color-neutral-500);
      background: none;
    }
    .word.selected {
      background: var(--sl-color-primary-200);
    }
    .word.playing {
      box-shadow: inset 0 -2px 0 var(--sl-color-primary-500);
    }
    .word.paragraph::before {
      content: "";
      display: block;
    }
  `;

  @property() path = "";
  /** The tool shown first; one this file doesn't offer falls back to Cut. */
  @property() tab = "cut";
  @state() private time = 0;
  @state() private chapterCount = 0;
  /** The caption under the playhead while the captions editor is open. */
  @state() private cueText = "";
  /** The captions tool's mark, shown on its tab. */
  @state() private captionsMark: { kind: string; text: string } | null = null;
  @state() private duration = 0;
  @state() private playing = false;
  @state() private version = 0;
  /** In a browser, the one-time word on what cutting can do here. */
  @state() private browserNote = !inApp() && stored(BROWSER_NOTE_SEEN) !== "1";
  @state() private ask: Ask = null;
  @state() private saving: { fraction: number } | null = null;
  @state() private words: CutWord[] | null = null;
  @state() private selection: { anchor: number; focus: number } | null = null;
  @state() private canSaveOver = false;
  @state() private copyName = "";
  /** Where the new file of "Save as" syncs: "local", or "cloud:" and the space. */
  @state() private saveTo = "local";
  @state() private videoInfo: VideoInfo | null | undefined = undefined;
  @state() private quality: QualityChoice | null = null;
  @state() private copyFirst = false;
  @state() private fillerOptions: FillerOptions = defaultFillerOptions();
  @state() private slowSeek: number | null = null;
  @state() private view: View = { zoom: 1, offset: 0 };
  /** The cut or mute being dragged, where it is now. */
  @state() private dragged: { kind: "cut" | "mute"; index: number; span: Span } | null = null;
  /** Pixels the strip is stretched past an end, and whether it springs back. */
  @state() private stretch = { px: 0, spring: false };
  @state() private stripHeight = Number(stored(STRIP_HEIGHT)) || STRIP_DEFAULT;
  @state() private transcriptShown = stored(TRANSCRIPT_SHOWN) !== "0";
  /** Read out by screen readers after a frame step. */
  @state() private announcement = "";
  #press: Press | null = null;
  /** Fingers on the strip, for pinching. */
  readonly #fingers = new Map<number, number>();
  #pinch: { distance: number; view: View } | null = null;
  /** The word at the playhead while playing, followed by the word list. */
  @state() private playingWord = -1;
  /** The projects using the file, by name, once known. */
  @state() private projectNames: string[] | null = null;
  @state() private sideFiles = false;
  /** The recording's transcript and, in the app, the one made keeping its filler words. */
  readonly #plain = new TranscriptHolder();
  readonly #fillers = new TranscriptHolder(true);
  #unwatch: (() => void) | undefined;
  #wordDrag = false;
  @query("video, audio") private media!: HTMLMediaElement | null;

  readonly edit = new EditState();

  /** The player as the tools under it see it. */
  readonly player: MediaPlayer = {
    time: 0,
    duration: 0,
    seek: (time) => this.#seek(time),
    playFrom: (time) => {
      this.#seek(time);
      void this.media?.play().catch(() => undefined);
    },
    pause: () => this.media?.pause(),
  };

  /** The sound preview's state, for the read-out and for tests. */
  get preview(): Pick<SoundPreview, "waiting" | "error" | "heard" | "enabled"> {
    return this.#preview;
  }
  #url: MediaUrl | undefined;
  #loadedSrc = "";
  #frame = 0;
  #stop: AbortController | undefined;
  #leaveAnswer: ((leave: boolean) => void) | undefined;
  #loaded = "";
  #mutedByEdit = false;
  readonly #preview = new SoundPreview();
  #previewOn: HTMLMediaElement | null = null;
  #detachPreview: (() => void) | undefined;

  constructor() {
    super();
    Object.defineProperties(this.player, {
      time: { get: () => this.media?.currentTime ?? this.time },
      duration: { get: () => this.duration },
    });
  }

  override connectedCallback(): void {
    super.connectedCallback();
    window.addEventListener("keydown", this.#onKey);
    window.addEventListener("pointerup", this.#endWordDrag);
    screens.leaveGuard = this.#guard;
    this.#unwatch = effect(() => {
      for (const holder of [this.#plain, this.#fillers]) void [holder.transcript, holder.transcribing, holder.error, holder.outdated];
      untracked(() => this.#transcriptsChanged());
    });
  }

  #transcriptsChanged(): void {
    const plain = this.#plain.transcript;
    const words = plain === undefined ? null : cutWords(plain ?? undefined);
    if (JSON.stringify(words) !== JSON.stringify(this.words)) {
      this.words = words;
      this.selection = null;
      this.playingWord = -1;
    }
    this.version++;
  }

  /** The transcript filler words are found in: the one keeping them when it exists and is current. */
  get #fillerTranscript(): Transcript | undefined {
    return this.#fillers.transcript ?? this.#plain.transcript ?? undefined;
  }

  #endWordDrag = () => {
    this.#wordDrag = false;
  };

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    window.removeEventListener("keydown", this.#onKey);
    window.removeEventListener("pointerup", this.#endWordDrag);
    this.#unwatch?.();
    this.#plain.forget();
    this.#fillers.forget();
    if (screens.leaveGuard === this.#guard) screens.leaveGuard = null;
    cancelAnimationFrame(this.#frame);
    this.#url?.revoke();
    this.#detachPreview?.();
    this.#previewOn = null;
    this.#preview.destroy();
  }

  protected override updated(): void {
    const media = this.media;
    // The element first renders before the file's address is known, and the webview doesn't start
    // loading when the address arrives later: it waited for Play, which then took seconds to start.
    const src = media?.getAttribute("src") ?? "";
    if (media && src && src !== this.#loadedSrc) {
      this.#loadedSrc = src;
      if (media.networkState === HTMLMediaElement.NETWORK_EMPTY || media.networkState === HTMLMediaElement.NETWORK_NO_SOURCE) media.load();
    }
    if (media && media !== this.#previewOn) {
      this.#detachPreview?.();
      this.#previewOn = media;
      this.#preview.onchange = () => this.version++;
      this.#detachPreview = this.#preview.attach(media);
    }
  }

  /** The preview plays the changed sound when the edit changes more of it than the speed. */
  #updatePreview(): void {
    const s = this.edit.current.sound;
    const changesSound = s.loudness || s.noise !== "off" || s.voice !== "off" || s.bass !== "off" || s.treble !== "off" || s.pitch !== 0;
    this.#preview.set({ path: this.path, duration: this.duration, cuts: this.edit.cuts, mutes: this.edit.mutes, sound: s }, changesSound);
  }

  protected override async willUpdate(changed: Map<string, unknown>): Promise<void> {
    if (changed.has("path") && this.path !== this.#loaded) await this.#open(this.path);
  }

  async #open(path: string): Promise<void> {
    this.#loaded = path;
    this.edit.reset(0);
    this.selection = null;
    this.view = { zoom: 1, offset: 0 };
    this.#url?.revoke();
    this.#url = await library().mediaUrl(path);
    this.canSaveOver = await canSaveFormat(path);
    this.words = null;
    await this.#plain.load(path);
    if (inApp()) await this.#fillers.load(path);
    this.slowSeek = null;
    // Stretches of the changed sound that a page which died left beside the file.
    void removePreviewLeftovers(path).catch(() => undefined);
    if (this.#isVideo) {
      void keyframeGap(path)
        .then((found) => {
          if (found && found.gap > SLOW_GAP && this.#loaded === path) this.slowSeek = found.duration;
        })
        .catch(() => undefined);
    }
    this.videoInfo = undefined;
    this.quality = null;
    if (this.#isVideo) {
      this.videoInfo = (await probeVideo(await library().absolutePath!(path)).catch(() => undefined)) ?? null;
      if (this.videoInfo) this.quality = startingChoice(this.videoInfo);
    }
    this.version++;
    this.#updatePreview();
  }

  get #isVideo(): boolean {
    return ["mp4", "mov", "m4v", "mkv", "webm"].includes(extensionOf(this.path));
  }

  #changed = () => {
    this.version++;
    this.#applyPlayback();
    this.#updatePreview();
  };

  #guard = async (): Promise<boolean> => {
    if (!this.edit.changed || this.saving) return !this.saving;
    return new Promise<boolean>((done) => {
      this.#leaveAnswer = done;
      this.ask = { kind: "leave" };
    });
  };

  #answerLeave(leave: boolean): void {
    const answer = this.#leaveAnswer;
    this.#leaveAnswer = undefined;
    this.ask = null;
    answer?.(leave);
  }

  #onMeta = () => {
    const media = this.media;
    if (!media) return;
    this.duration = Number.isFinite(media.duration) ? media.duration : 0;
    this.edit.duration = this.duration;
    this.version++;
    this.#updatePreview();
  };

  // Playback with the changes: cuts are jumped over, mutes are silent, the speed is the rate.
  #tick = () => {
    const media = this.media;
    if (!media) return;
    this.time = media.currentTime;
    this.#keepInView(media.currentTime);
    this.#followWords(media.currentTime);
    const cut = this.edit.cutAt(media.currentTime);
    if (cut && !media.paused) {
      if (this.duration - cut.end <= 0.05) media.pause();
      else media.currentTime = cut.end;
    }
    // Silent inside mutes; a mute the user set on the player stays theirs.
    const inMute = this.edit.muteAt(media.currentTime) !== undefined;
    if (inMute && !media.muted) {
      media.muted = true;
      this.#mutedByEdit = true;
    } else if (!inMute && this.#mutedByEdit) {
      media.muted = false;
      this.#mutedByEdit = false;
    }
    if (!media.paused) this.#frame = requestAnimationFrame(this.#tick);
  };

  #applyPlayback(): void {
    const media = this.media;
    if (!media) return;
    media.playbackRate = this.edit.current.sound.speed;
    (media as HTMLMediaElement & { preservesPitch?: boolean }).preservesPitch = true;
  }

  #onPlay = () => {
    this.playing = true;
    this.#applyPlayback();
    cancelAnimationFrame(this.#frame);
    this.#frame = requestAnimationFrame(this.#tick);
  };

  #onPause = () => {
    this.playing = false;
    this.time = this.media?.currentTime ?? 0;
  };

  #seek(t: number): void {
    const media = this.media;
    if (!media) return;
    media.currentTime = Math.max(0, Math.min(this.duration, t));
    this.time = media.currentTime;
    this.#keepInView(this.time);
  }

  /** Zoomed in, the strip pans to keep the playhead in view. */
  #keepInView(time: number): void {
    const shown = (this.duration || 1) / this.view.zoom;
    if (this.view.zoom <= 1 || this.#press) return;
    if (time < this.view.offset || time > this.view.offset + shown) this.view = clampView({ zoom: this.view.zoom, offset: time - shown / 2 }, this.duration);
  }

  #toggle(): void {
    const media = this.media;
    if (!media) return;
    if (media.paused) void media.play().catch(() => undefined);
    else media.pause();
  }

  #mark(kind: MarkKind): void {
    this.edit.mark(kind, this.media?.currentTime ?? this.time);
    this.#changed();
  }

  #onKey = (event: KeyboardEvent) => {
    if (isTyping(event) || this.ask || this.saving) return;
    const key = event.key;
    const ctrl = event.ctrlKey || event.metaKey;
    if (ctrl && (key === "z" || key === "Z")) {
      if (event.shiftKey) this.edit.redo();
      else this.edit.undo();
      this.#changed();
    } else if (ctrl && key === "y") {
      this.edit.redo();
      this.#changed();
    } else if (ctrl) return;
    else if (key === " ") this.#toggle();
    else if (key === "," || key === ".") {
      this.media?.pause();
      this.#seek(this.time + (key === "," ? -FRAME : FRAME));
      // The same words twice would not be read again.
      const said = t("{sign}1 frame", [key === "," ? "−" : "+"]);
      this.announcement = this.announcement === said ? said + "\u00a0" : said;
    } else if (key === "x" || key === "X") this.#mark("cut");
    else if (key === "m" || key === "M") this.#mark("mute");
    else if (key === "Escape") {
      if (this.dragged || this.#press) this.#cancelPress();
      else if (this.selection) this.selection = null;
      else this.edit.pending = null;
      this.version++;
    } else if ((key === "Delete" || key === "Backspace") && this.selection) this.#cutWords();
    else return;
    event.preventDefault();
  };

  #onTimelineKey(event: KeyboardEvent): void {
    const step = event.shiftKey ? 5 : 1;
    const moves: Record<string, number> = { ArrowLeft: this.time - step, ArrowRight: this.time + step, Home: 0, End: this.duration };
    if (!(event.key in moves)) return;
    event.preventDefault();
    event.stopPropagation();
    this.#seek(moves[event.key]!);
  }

  /** Pixels a second takes on the strip now. */
  #pxPerSecond(strip: HTMLElement): number {
    return (strip.getBoundingClientRect().width * this.view.zoom) / (this.duration || 1);
  }

  /** The time under client x on the strip. */
  #timeAt(strip: HTMLElement, clientX: number): number {
    const box = strip.getBoundingClientRect();
    return this.view.offset + ((clientX - box.left) / Math.max(1, box.width)) * ((this.duration || 1) / this.view.zoom);
  }

  #onPointerDown(event: PointerEvent): void {
    if (event.button !== 0 || this.saving) return;
    const strip = event.currentTarget as HTMLElement;
    const touch = event.pointerType === "touch";
    if (touch) this.#fingers.set(event.pointerId, event.clientX);
    if (this.#fingers.size === 2) {
      // A second finger: a pinch takes over from whatever the first one began.
      this.#cancelPress();
      const [a, b] = [...this.#fingers.values()];
      this.#pinch = { distance: Math.max(1, Math.abs(a! - b!)), view: this.view };
      return;
    }
    capture(strip, event.pointerId);
    const element = event.target as HTMLElement;
    const cut = element.dataset["cut"];
    const mute = element.dataset["mute"];
    let target: Press["target"] = null;
    if (cut !== undefined || mute !== undefined) {
      const kind = cut !== undefined ? "cut" : "mute";
      const index = Number(cut ?? mute);
      const span = (kind === "cut" ? this.edit.cuts : this.edit.mutes)[index];
      if (span) {
        const box = element.getBoundingClientRect();
        target = { kind, index, span, grip: grip(box.left, box.right, event.clientX, touch) };
      }
    }
    this.#press = { id: event.pointerId, touch, x0: event.clientX, target, view0: this.view, dragging: false };
  }

  #onPointerMove(event: PointerEvent): void {
    const strip = event.currentTarget as HTMLElement;
    if (this.#fingers.has(event.pointerId)) this.#fingers.set(event.pointerId, event.clientX);
    if (this.#pinch && this.#fingers.size === 2) {
      const [a, b] = [...this.#fingers.values()];
      const box = strip.getBoundingClientRect();
      const anchor = ((a! + b!) / 2 - box.left) / Math.max(1, box.width);
      this.view = zoomAt(this.#pinch.view, Math.max(1, Math.abs(a! - b!)) / this.#pinch.distance, anchor, this.duration, box.width);
      return;
    }
    const press = this.#press;
    if (!press || press.id !== event.pointerId) return;
    const dx = event.clientX - press.x0;
    if (!press.dragging && Math.abs(dx) < dragThreshold(press.touch)) return;
    press.dragging = true;
    const pps = this.#pxPerSecond(strip);
    if (press.target) {
      const { kind, index, span } = press.target;
      const cuts = this.edit.cuts;
      const mutes = this.edit.mutes;
      const others = kind === "cut" ? cuts.filter((_, i) => i !== index) : cuts;
      const otherMutes = kind === "mute" ? mutes.filter((_, i) => i !== index) : mutes;
      const walls = kind === "cut" ? others : [...cuts, ...otherMutes];
      const edges = [...others, ...otherMutes].flatMap((s) => [s.start, s.end]);
      const moved = dragSpan(span, press.target.grip, dx / pps, { duration: this.duration, playhead: this.time, pxPerSecond: pps, walls, edges });
      this.dragged = { kind, index, span: moved };
    } else if (press.view0.zoom > 1) {
      // Zoomed in, the strip pans, stretching a little past either end.
      const wanted = press.view0.offset - dx / pps;
      const view = clampView({ zoom: press.view0.zoom, offset: wanted }, this.duration);
      this.view = view;
      this.stretch = { px: elastic((view.offset - wanted) * pps), spring: false };
    } else this.#seek(this.#timeAt(strip, event.clientX));
  }

  #onPointerUp(event: PointerEvent): void {
    this.#fingers.delete(event.pointerId);
    if (this.#pinch) {
      if (this.#fingers.size < 2) this.#pinch = null;
      return;
    }
    const press = this.#press;
    if (!press || press.id !== event.pointerId) return;
    // An interrupted press (the system took the touch) changes nothing.
    if (event.type === "pointercancel") {
      this.#cancelPress();
      return;
    }
    this.#press = null;
    const strip = event.currentTarget as HTMLElement;
    if (press.dragging) {
      const dragged = this.dragged;
      this.dragged = null;
      if (dragged) {
        const changed = this.edit.change((draft) => {
          if (dragged.kind === "cut") draft.cuts[dragged.index] = dragged.span;
          else draft.mutes[dragged.index] = dragged.span;
        });
        if (changed) this.#changed();
      }
      if (this.stretch.px !== 0) this.stretch = { px: 0, spring: true };
      return;
    }
    if (press.target?.kind === "cut") this.ask = { kind: "put-back", span: press.target.span };
    else if (press.target?.kind === "mute") this.ask = { kind: "unmute", span: press.target.span };
    else this.#seek(this.#timeAt(strip, event.clientX));
  }

  #cancelPress(): void {
    this.#press = null;
    this.dragged = null;
    if (this.stretch.px !== 0) this.stretch = { px: 0, spring: true };
  }

  /** Ctrl or Cmd with the wheel zooms around the pointer; the wheel alone scrubs. */
  #onWheel(event: WheelEvent): void {
    const strip = event.currentTarget as HTMLElement;
    event.preventDefault();
    const box = strip.getBoundingClientRect();
    if (event.ctrlKey || event.metaKey) {
      const anchor = (event.clientX - box.left) / Math.max(1, box.width);
      this.view = zoomAt(this.view, Math.exp(-event.deltaY / 300), anchor, this.duration, box.width);
    } else {
      const delta = Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
      this.#seek(this.time + delta / this.#pxPerSecond(strip));
    }
  }

  #onGripDown(event: PointerEvent): void {
    const handle = event.currentTarget as HTMLElement;
    capture(handle, event.pointerId);
    const y0 = event.clientY;
    const h0 = this.stripHeight;
    const move = (e: PointerEvent) => (this.stripHeight = Math.round(Math.min(240, Math.max(32, h0 + e.clientY - y0))));
    const up = () => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", up);
      handle.removeEventListener("pointercancel", up);
      store(STRIP_HEIGHT, String(this.stripHeight));
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", up);
    handle.addEventListener("pointercancel", up);
  }

  /** A double click on the strip's lower edge gives it its own height again. */
  #resetStripHeight(): void {
    this.stripHeight = STRIP_DEFAULT;
    store(STRIP_HEIGHT, null);
  }

  #setTranscriptShown(shown: boolean): void {
    this.transcriptShown = shown;
    store(TRANSCRIPT_SHOWN, shown ? "1" : "0");
  }

  // Word list.
  #selected(): [number, number] | null {
    if (!this.selection) return null;
    return [Math.min(this.selection.anchor, this.selection.focus), Math.max(this.selection.anchor, this.selection.focus)];
  }

  #onWord(event: PointerEvent, i: number): void {
    if (event.button !== 0) return;
    const words = this.words ?? [];
    if (event.shiftKey && this.selection) this.selection = { ...this.selection, focus: i };
    else if (this.selection && this.selection.anchor === i && this.selection.focus === i) this.selection = null;
    else if (isCutWord(words[i]!, this.edit.cuts)) {
      // The whole run of cut words it belongs to.
      let from = i;
      let to = i;
      while (from > 0 && isCutWord(words[from - 1]!, this.edit.cuts)) from--;
      while (to < words.length - 1 && isCutWord(words[to + 1]!, this.edit.cuts)) to++;
      this.selection = { anchor: from, focus: to };
    } else this.selection = { anchor: i, focus: i };
    if (this.selection) this.#seek(words[Math.min(this.selection.anchor, this.selection.focus)]!.start);
    this.#wordDrag = this.selection !== null && !event.shiftKey;
    (event.currentTarget as HTMLElement).closest<HTMLElement>(".words")?.focus({ preventScroll: true });
  }

  /** Dragging over words extends the selection to them. */
  #overWord(i: number): void {
    if (!this.#wordDrag || !this.selection || this.selection.focus === i) return;
    this.selection = { ...this.selection, focus: i };
  }

  /** Arrow keys move the selection, with Shift extend it; Escape clears it. */
  #onWordsKey(event: KeyboardEvent): void {
    const words = this.words ?? [];
    const step = { ArrowLeft: -1, ArrowUp: -1, ArrowRight: 1, ArrowDown: 1 }[event.key];
    if (step === undefined || words.length === 0) return;
    event.preventDefault();
    event.stopPropagation();
    const from = this.selection?.focus ?? (step > 0 ? -1 : words.length);
    const to = Math.max(0, Math.min(words.length - 1, from + step));
    this.selection = event.shiftKey && this.selection ? { ...this.selection, focus: to } : { anchor: to, focus: to };
    this.#seek(words[to]!.start);
    this.updateComplete.then(() => this.renderRoot.querySelector(`.word[data-i="${to}"]`)?.scrollIntoView({ block: "nearest" }));
  }

  /** While playing, the word at the playhead is marked and kept in view. */
  #followWords(time: number): void {
    const words = this.words;
    if (!words || words.length === 0 || !this.transcriptShown) return;
    // The last word starting at or before the playhead.
    let lo = 0;
    let hi = words.length - 1;
    let found = -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (words[mid]!.start <= time) {
        found = mid;
        lo = mid + 1;
      } else hi = mid - 1;
    }
    if (found === this.playingWord) return;
    this.playingWord = found;
    if (found >= 0) this.updateComplete.then(() => this.renderRoot.querySelector(`.word[data-i="${found}"]`)?.scrollIntoView({ block: "nearest" }));
  }

  #cutWords(): void {
    const range = this.#selected();
    if (!range || !this.words) return;
    const span = wordCutSpan(this.words, range[0], range[1], this.edit.cuts, this.duration);
    if (span && this.edit.addSpan("cut", span)) this.#changed();
  }

  #putWordsBack(): void {
    const range = this.#selected();
    if (!range || !this.words) return;
    const span = wordPutBackSpan(this.words, range[0], range[1], this.edit.cuts, this.duration);
    if (span && this.edit.putBack(span)) this.#changed();
  }

  // Saving.
  #startSave(kind: "over" | "as"): void {
    if (this.edit.keep.length === 0) {
      toast(t("That would cut everything."), "danger");
      return;
    }
    if (kind === "as") {
      this.copyName = t("{base} (edited)", [stemOf(baseName(this.path))]);
      const choice = librarySync()?.uploadChoice();
      this.saveTo = choice?.toCloud && choice.space !== null ? `cloud:${choice.space}` : "local";
    }
    else void this.#learnWhatSavingTouches(this.path);
    this.ask = kind === "over" ? { kind: "save-over" } : { kind: "save-as" };
  }

  /** Hands a new copy to the sync with the cloud chosen in "Save as". */
  async #placeCopy(path: string): Promise<void> {
    const sync = librarySync();
    if (!sync) return;
    const toCloud = this.saveTo.startsWith("cloud:");
    await sync.place([path], { toCloud, space: toCloud ? this.saveTo.slice("cloud:".length) : null });
  }

  #renderSaveTo() {
    const clouds = librarySync()?.destinations() ?? [];
    if (clouds.length === 0) return nothing;
    return html`<sl-select label=${t("Sync")} .value=${this.saveTo} @sl-change=${(e: Event) => (this.saveTo = String((e.target as HTMLSelectElement).value))}>
      <sl-option value="local">${t("Keep on this device")}</sl-option>
      ${clouds.map((c) => html`<sl-option value=${`cloud:${c.space}`}>${c.name}</sl-option>`)}
    </sl-select>`;
  }

  async #save(kind: "over" | "as"): Promise<boolean> {
    const fromLeave = this.#leaveAnswer !== undefined;
    this.ask = null;
    const stop = new AbortController();
    this.#stop = stop;
    this.media?.pause();
    this.saving = { fraction: 0 };
    const edit = this.edit.current;
    const options = {
      mutes: edit.mutes,
      sound: edit.sound,
      picture: edit.picture,
      whole: edit.cuts.length === 0,
      captions: appSettings.cutCaptions,
      signal: stop.signal,
      onProgress: (fraction: number | undefined) => (this.saving = { fraction: fraction ?? this.saving?.fraction ?? 0 }),
    };
    try {
      const saved = kind === "over" ? await saveOver(this.path, this.edit.keep, options) : await saveAsCopy(this.path, this.copyName, this.edit.keep, options);
      this.edit.reset();
      toast(kind === "over" ? t("Saved “{savedName}”.", [baseName(saved)]) : t("Saved as “{savedName}”.", [baseName(saved)]), "success");
      if (fromLeave) this.#answerLeave(true);
      else if (kind === "over") await this.#open(saved);
      // The new file is what the person goes on with; the original stays as it was, unchanged.
      else screens.picked = { kind: "media", path: saved };
      if (kind === "as") await this.#placeCopy(saved);
      return true;
    } catch (error) {
      if (!stop.signal.aborted) toast(error instanceof Error ? error.message : String(error), "danger");
      if (fromLeave) this.#answerLeave(false);
      return false;
    } finally {
      this.saving = null;
      this.#stop = undefined;
      this.version++;
    }
  }

  #saveOverLines(): string[] {
    const edit = this.edit.current;
    const lines: string[] = [];
    const remaining = clock(this.edit.remaining);
    const timing = edit.cuts.length > 0 || this.edit.speedChanged;
    if (edit.cuts.length) lines.push(t("The parts you cut are deleted from this file for good, leaving {fmt(remaining)}.", [remaining]));
    if (edit.mutes.length) lines.push(t("The parts you muted are silent in this file for good."));
    const sound = soundSummary(edit.sound);
    if (sound.length)
      lines.push(
        this.edit.speedChanged
          ? t("Saving makes these changes for good: {soundChanges.join(\", \")}, leaving {fmt(remaining)}.", [sound.join(", "), remaining])
          : t("Saving makes these changes for good: {soundChanges.join(\", \")}.", [sound.join(", ")]),
      );
    if (edit.picture.crop) lines.push(t("Anything outside the crop is deleted."));
    const picture = pictureSummary(edit.picture);
    if (picture.length) lines.push(t("Saving makes these video changes for good: {pictureSummary(picture).join(\", \")}.", [picture.join(", ")]));
    if (timing) {
      lines.push(
        appSettings.cutCaptions === "shift"
          ? t("The captions and transcript shift to match, and any in the cut parts are deleted.")
          : t("The transcript and captions are deleted too, since their timing would no longer match."),
      );
    } else if (this.sideFiles) lines.push(t("The timing doesn't change, so the transcript, captions and chapters stay as they are."));
    lines.push(this.#projectsLine(timing, edit.cuts.length > 0));
    lines.push(t("To keep the original, use Save as instead."));
    return lines;
  }

  /** Who gets the saved file: the projects using it by name once they are known. */
  #projectsLine(timing: boolean, shorter: boolean): string {
    const names = this.projectNames ?? [];
    if (names.length === 0) return shorter ? t("Projects that use this file get the shorter version.") : t("Projects that use this file get the changed version.");
    const list = names.join(", ");
    const one = names.length === 1;
    if (shorter)
      return one
        ? t("{names} uses this file and will get the shorter version. This may shift anything timed to the file, so Velmora marks the steps that use it for you to check.", [list])
        : t("{names} use this file and will get the shorter version. This may shift anything timed to the file, so Velmora marks the steps that use it for you to check.", [list]);
    if (timing)
      return one
        ? t("{names} uses this file and will get the changed version. This may shift anything timed to the file, so Velmora marks the steps that use it for you to check.", [list])
        : t("{names} use this file and will get the changed version. This may shift anything timed to the file, so Velmora marks the steps that use it for you to check.", [list]);
    return one ? t("{names} uses this file and will get the changed version.", [list]) : t("{names} use this file and will get the changed version.", [list]);
  }

  /** What the save-over question names: the projects using the file and whether it has side files. */
  async #learnWhatSavingTouches(path: string): Promise<void> {
    this.projectNames = null;
    this.sideFiles = false;
    const lib = library();
    const [names, side] = await Promise.all([
      import("../project-editor").then((m) => m.projectsUsingMedia(path)).catch(() => []),
      Promise.all([".transcript.json", ".captions.vtt", ".chapters.json"].map((suffix) => lib.exists(path + suffix).catch(() => false))),
    ]);
    if (path !== this.path) return;
    this.projectNames = names;
    this.sideFiles = side.some(Boolean);
  }


  #leaveText(): string {
    const name = baseName(this.path);
    const { cuts, mutes } = this.edit.current;
    if (!this.canSaveOver) return t("Your changes to “{name}” aren't saved yet. You can save them as a new file and keep the original as it is.", [name]);
    if (cuts.length && mutes.length) return t("Your cuts and mutes in “{name}” aren't saved yet. You can save over the original, or save a new file and keep the original as it is.", [name]);
    if (cuts.length) return t("Your cuts in “{name}” aren't saved yet. You can save over the original, or save a new file and keep the original as it is.", [name]);
    if (mutes.length) return t("Your mutes in “{name}” aren't saved yet. You can save over the original, or save a new file and keep the original as it is.", [name]);
    return t("Your changes to “{name}” aren't saved yet. You can save over the original, or save a new file and keep the original as it is.", [name]);
  }

  async #applyQuality(kind: "over" | "copy"): Promise<void> {
    const info = this.videoInfo;
    const choice = this.quality;
    if (!info || !choice) return;
    const stop = new AbortController();
    this.#stop = stop;
    this.media?.pause();
    this.saving = { fraction: 0 };
    const options = { signal: stop.signal, durationSecs: this.duration, onProgress: (f: number | undefined) => (this.saving = { fraction: f ?? this.saving?.fraction ?? 0 }) };
    try {
      if (kind === "over") {
        if (this.copyFirst) await copyOriginal(this.path);
        await saveQualityOver(this.path, info, choice, options);
        toast(t("Saved “{savedName}”.", [baseName(this.path)]), "success");
        await this.#open(this.path);
      } else {
        const saved = await saveQualityCopy(this.path, info, choice, options);
        toast(t("Saved as “{savedName}”.", [baseName(saved)]), "success");
      }
    } catch (error) {
      if (!stop.signal.aborted) toast(error instanceof Error ? error.message : String(error), "danger");
    } finally {
      this.saving = null;
      this.#stop = undefined;
    }
  }

  #renderQuality() {
    const info = this.videoInfo;
    if (info === undefined) return nothing;
    if (info === null || !this.quality) return html`<p>${t("Couldn't read this video's size.")}</p>`;
    const choice = this.quality;
    const { heights, rates } = qualityChoices(info);
    const set = (change: Partial<QualityChoice>) => (this.quality = { ...choice, ...change });
    const levels: [QualityLevel, string][] = [["draft", t("Draft (small file)")], ["standard", t("Standard")], ["high", t("High")]];
    const overOk = ["mp4", "m4v", "mov"].includes(extensionOf(this.path));
    return html`<div class="bar">
        <sl-select size="small" label=${t("Size")} .value=${String(choice.height)} @sl-change=${(e: Event) => set({ height: Number((e.target as HTMLSelectElement).value) })}>
          ${heights.map((h) => html`<sl-option value=${String(h)}>${h}p</sl-option>`)}
        </sl-select>
        <sl-select size="small" label=${t("Frame rate")} .value=${String(choice.fps)} @sl-change=${(e: Event) => set({ fps: Number((e.target as HTMLSelectElement).value) })}>
          ${rates.map((r) => html`<sl-option value=${String(r)}>${r}</sl-option>`)}
        </sl-select>
        <sl-select size="small" label=${t("Quality")} .value=${choice.quality} @sl-change=${(e: Event) => set({ quality: (e.target as HTMLSelectElement).value as QualityLevel })}>
          ${levels.map(([level, label]) => html`<sl-option value=${level}>${label}</sl-option>`)}
        </sl-select>
        <span>${t("About {bytes(estimate)}", [formatBytes(sizeEstimate(info, choice, this.duration))])}</span>
      </div>
      <div class="bar">
        ${overOk
          ? html`<sl-checkbox size="small" ?checked=${this.copyFirst} @sl-change=${(e: Event) => (this.copyFirst = (e.target as HTMLInputElement).checked)}>${t("Make a copy first")}</sl-checkbox>
              <sl-button size="small" ?disabled=${this.saving !== null} @click=${() => void this.#applyQuality("over")}>${t("Over the original")}</sl-button>`
          : nothing}
        <sl-button size="small" ?disabled=${this.saving !== null} @click=${() => void this.#applyQuality("copy")}>${t("Save as a new MP4")}</sl-button>
      </div>`;
  }

  async #fixKeyframes(): Promise<void> {
    const stop = new AbortController();
    this.#stop = stop;
    this.media?.pause();
    this.saving = { fraction: 0 };
    try {
      await addKeyframes(this.path, { signal: stop.signal, duration: this.duration, onProgress: (f) => (this.saving = { fraction: f ?? this.saving?.fraction ?? 0 }) });
      this.slowSeek = null;
      toast(t("Done. Skipping around in this video is quick now."), "success");
      await this.#open(this.path);
    } catch (error) {
      if (!stop.signal.aborted) toast(t("Couldn't speed up skipping in this video: {error}", [error instanceof Error ? error.message : String(error)]), "danger");
    } finally {
      this.saving = null;
      this.#stop = undefined;
    }
  }

  #fillerPlan() {
    const transcript = this.#fillerTranscript;
    if (!transcript) return null;
    const plan = planFillerCuts(transcript, this.fillerOptions, this.duration);
    const inside = (span: Span, spans: readonly Span[]) => spans.some((s) => span.start >= s.start - 1e-6 && span.end <= s.end + 1e-6);
    const cuts = plan.cuts.filter((cut) => !inside(cut, this.edit.cuts));
    const mutes = plan.mutes.filter((mute) => !inside(mute, this.edit.cuts) && !inside(mute, this.edit.mutes));
    const saves = cuts.reduce((sum, cut) => sum + cut.end - cut.start, 0);
    return { plan, cuts, mutes, saves };
  }

  #renderFillers() {
    const app = inApp();
    const plain = this.#plain;
    const fillers = this.#fillers;
    for (const holder of [fillers, plain]) {
      if (holder.transcribing) return html`${this.#renderTranscribing(holder, holder === fillers)}`;
    }
    const error = plain.error || fillers.error ? html`<p>${plain.error || fillers.error}</p>` : nothing;
    const found = this.#fillerPlan();
    if (!found) {
      if (plain.transcript === undefined || (app && fillers.transcript === undefined && !fillers.outdated)) return error;
      // In the app the filler words are listened for at once; a plain transcript comes with them later if wanted.
      return app
        ? html`<p>${t("To find filler words and pauses, Velmora listens to the recording first. This takes a while, longer for a long recording. The transcript and captions stay as they are.")}</p>
            <sl-button size="small" variant="primary" @click=${() => void fillers.transcribe()}>${t("Find them")}</sl-button>${error}`
        : html`<p>${t("To find filler words and pauses, Velmora needs a transcript first. Making one takes a while, longer for a long recording. The transcript is saved with the recording, so you can use it for captions and scripts too.")}</p>
            <sl-button size="small" variant="primary" @click=${() => void plain.transcribe()}>${t("Transcribe it")}</sl-button>${error}`;
    }
    const spoken = this.#fillerTranscript?.segments.some((segment) => (segment.words?.length ?? 0) > 0 || segment.text.trim() !== "");
    if (!spoken) return html`<p>${t("No speech was found in this recording, so there's nothing to cut.")}</p>${error}`;
    let note: unknown = nothing;
    if (app && fillers.outdated)
      note = html`<div class="bar"><span>${t("These filler words were found by an older version of Velmora, so their timings may be off and a cut could clip the words next to them. Listen again to find them exactly.")}</span>
        <sl-button size="small" @click=${() => void fillers.transcribe()}>${t("Listen again")}</sl-button></div>`;
    else if (app && !fillers.transcript)
      note = html`<div class="bar"><span>${t("The transcript leaves out most filler words. To find them all, Velmora listens for them separately, which takes about as long as making a transcript.")}</span>
        <sl-button size="small" @click=${() => void fillers.transcribe()}>${t("Listen for them")}</sl-button></div>`;
    else if (!app && found.plan.fillers === 0)
      note = html`<p>${t("No filler words were found in the transcript, but there may still be some, because Whisper leaves most of them out. The desktop and phone apps can listen for them separately. Here, you can find them by ear, or cut pauses, which often hide them.")}</p>`;
    const o = this.fillerOptions;
    const set = (change: Partial<FillerOptions>) => (this.fillerOptions = { ...o, ...change });
    const { plan, cuts, mutes, saves } = found;
    const parts: string[] = [];
    if (o.fillers && plan.fillers > 0) {
      parts.push(
        o.fillersAs === "mute"
          ? plan.fillers === 1 ? t("{suggestion.fillers} filler word muted", [plan.fillers]) : t("{suggestion.fillers} filler words muted", [plan.fillers])
          : plan.fillers === 1 ? t("{suggestion.fillers} filler word cut", [plan.fillers]) : t("{suggestion.fillers} filler words cut", [plan.fillers]),
      );
    }
    if (o.pauses && plan.pauses > 0) parts.push(plan.pauses === 1 ? t("{suggestion.pauses} pause cut", [plan.pauses]) : t("{suggestion.pauses} pauses cut", [plan.pauses]));
    const nothingNew = cuts.length === 0 && mutes.length === 0;
    const summary = nothingNew
      ? plan.cuts.length || plan.mutes.length ? t("Everything found is already marked.") : o.fillersAs === "mute" ? t("Nothing to mute or cut.") : t("Nothing to cut.")
      : t("{found}, {fmt(saves)} shorter.", [parts.join(", "), clock(saves)]);
    return html`<div class="bar">
        <sl-checkbox ?checked=${o.fillers} @sl-change=${(e: Event) => set({ fillers: (e.target as HTMLInputElement).checked })}>${t("Filler words")}</sl-checkbox>
        <sl-select size="small" .value=${o.fillersAs} @sl-change=${(e: Event) => set({ fillersAs: (e.target as HTMLSelectElement).value as FillerOptions["fillersAs"] })}>
          <sl-option value="mute">${t("Mute them")}</sl-option><sl-option value="cut">${t("Cut them")}</sl-option>
        </sl-select>
      </div>
      <div class="bar">
        <sl-checkbox ?checked=${o.pauses} @sl-change=${(e: Event) => set({ pauses: (e.target as HTMLInputElement).checked })}>${t("Pauses longer than")}</sl-checkbox>
        <sl-select size="small" .value=${String(o.pauseLonger)} @sl-change=${(e: Event) => set({ pauseLonger: Number((e.target as HTMLSelectElement).value) })}>
          ${[0.75, 1, 1.5, 2].map((s) => html`<sl-option value=${String(s)}>${s} s</sl-option>`)}
        </sl-select>
      </div>
      <p>${summary}</p>${note}${error}`;
  }

  #markFillers(): void {
    const found = this.#fillerPlan();
    this.ask = null;
    if (found && this.edit.markMany(found.cuts, found.mutes)) this.#changed();
  }

  #setPicture(change: (p: PictureSettings) => PictureSettings): void {
    if (this.edit.change((draft) => (draft.picture = change(draft.picture)))) this.#changed();
  }

  #renderPicture() {
    const adjust = this.edit.current.picture.adjust;
    const crop = this.edit.current.picture.crop;
    // Each side as a percentage of the picture as it will be saved (turned and mirrored).
    const cropSide = (label: string, side: "top" | "right" | "bottom" | "left") =>
      html`<label>${label} <input type="range" min="0" max=${CROP_MOST * 100} step="1" data-crop=${side} .value=${String(Math.round((crop?.[side] ?? 0) * 100))}
        @change=${(e: Event) => this.#setPicture((p) => setCrop(p, { top: 0, right: 0, bottom: 0, left: 0, ...p.crop, [side]: Number((e.target as HTMLInputElement).value) / 100 }))} /></label>`;
    const slider = (label: string, key: "brightness" | "contrast" | "saturation") =>
      html`<label>${label} <input type="range" min="-100" max="100" step="5" .value=${String(adjust[key])}
        @change=${(e: Event) => this.#setPicture((p) => ({ ...p, adjust: { ...p.adjust, [key]: Number((e.target as HTMLInputElement).value) } }))} /></label>`;
    return html`<div class="bar">
        <sl-button size="small" @click=${() => this.#setPicture(turnLeft)}>${t("Turn left")}</sl-button>
        <sl-button size="small" @click=${() => this.#setPicture(turnRight)}>${t("Turn right")}</sl-button>
        <sl-button size="small" @click=${() => this.#setPicture(mirrorLeftRight)}>${t("Flip left to right")}</sl-button>
        <sl-button size="small" @click=${() => this.#setPicture(mirrorTopBottom)}>${t("Flip top to bottom")}</sl-button>
      </div>
      <div class="bar">${slider(t("Brightness"), "brightness")} ${slider(t("Contrast"), "contrast")} ${slider(t("Saturation"), "saturation")}</div>
      <div class="bar crop">
        <span>${t("Crop")}</span>
        ${cropSide(t("From the top"), "top")} ${cropSide(t("From the right"), "right")} ${cropSide(t("From the bottom"), "bottom")} ${cropSide(t("From the left"), "left")}
        <sl-button size="small" ?disabled=${!crop} @click=${() => this.#setPicture((p) => setCrop(p, { top: 0, right: 0, bottom: 0, left: 0 }))}>${t("No crop")}</sl-button>
      </div>`;
  }

  #soundSelect(label: string, key: "voice" | "bass" | "treble", options: [string, string][]) {
    return html`<sl-select size="small" label=${label} .value=${this.edit.current.sound[key]} @sl-change=${(e: Event) => this.#setSound({ [key]: (e.target as HTMLSelectElement).value })}>
      ${options.map(([value, text]) => html`<sl-option value=${value}>${text}</sl-option>`)}
    </sl-select>`;
  }

  #setSound(change: Partial<SoundSettings>): void {
    if (this.edit.change((draft) => Object.assign(draft.sound, change))) this.#changed();
  }

  #renderDialog() {
    const ask = this.ask;
    if (!ask) return nothing;
    const close = () => (ask.kind === "leave" ? this.#answerLeave(false) : (this.ask = null));
    const dialog = (label: string, body: unknown, buttons: unknown) =>
      html`<sl-dialog open label=${label} @sl-request-close=${(e: Event) => (e.target === e.currentTarget ? close() : undefined)}>
        ${body}
        <div slot="footer" class="bar">${buttons}</div>
      </sl-dialog>`;
    const cancel = html`<sl-button @click=${close}>${t("Cancel")}</sl-button>`;
    switch (ask.kind) {
      case "fillers": {
        const found = this.#fillerPlan();
        const label = found && found.cuts.length && found.mutes.length ? t("Mark them") : found && found.mutes.length ? t("Mark mutes") : t("Mark cuts");
        return dialog(t("Filler words and pauses"), this.#renderFillers(), html`${cancel}<sl-button variant="primary" ?disabled=${!found || (found.cuts.length === 0 && found.mutes.length === 0)} @click=${() => this.#markFillers()}>${label}</sl-button>`);
      }
      case "put-back":
        return dialog(t("Put back this cut?"), nothing, html`${cancel}<sl-button variant="primary" @click=${() => { this.edit.putBack(ask.span); this.ask = null; this.#changed(); }}>${t("Put back")}</sl-button>`);
      case "unmute":
        return dialog(t("Unmute this?"), nothing, html`${cancel}<sl-button variant="primary" @click=${() => { this.edit.unmute(ask.span); this.ask = null; this.#changed(); }}>${t("Unmute")}</sl-button>`);
      case "save-over":
        return dialog(t("Save over the original?"), this.#saveOverLines().map((line) => html`<p>${line}</p>`), html`${cancel}<sl-button variant="primary" @click=${() => void this.#save("over")}>${t("Save")}</sl-button>`);
      case "save-as":
        return dialog(
          t("Save as…"),
          html`<sl-input label=${t("Name")} .value=${this.copyName} @sl-input=${(e: Event) => (this.copyName = (e.target as HTMLInputElement).value)}></sl-input>
            <p>${t("Saved beside the original, which stays as it is.")}</p>
            ${this.#renderSaveTo()}`,
          html`${cancel}<sl-button variant="primary" @click=${() => void this.#save("as")}>${t("Save")}</sl-button>`,
        );
      case "leave":
        return dialog(
          t("Save changes?"),
          html`<p>${this.#leaveText()}</p>`,
          html`<sl-button @click=${() => this.#answerLeave(true)}>${t("Don't save")}</sl-button>
            ${this.canSaveOver ? html`<sl-button @click=${() => void this.#save("over")}>${t("Save over it")}</sl-button>` : nothing}
            <sl-button variant="primary" @click=${() => { this.copyName = t("{base} (edited)", [stemOf(baseName(this.path))]); void this.#save("as"); }}>${t("Save as a new file")}</sl-button>`,
        );
    }
  }

  #renderTimeline() {
    const d = this.duration || 1;
    const shown = d / this.view.zoom;
    const at = (t: number) => ((Math.max(0, Math.min(d, t)) - this.view.offset) / shown) * 100;
    const pct = (t: number) => `${at(t)}%`;
    const box = (span: Span) => `left:${pct(span.start)};width:${at(span.end) - at(span.start)}%`;
    const pending = this.edit.pending;
    const dragged = this.dragged;
    const place = (kind: "cut" | "mute", span: Span, i: number) => (dragged && dragged.kind === kind && dragged.index === i ? dragged.span : span);
    const width = (this.getBoundingClientRect().width || 800) * this.view.zoom;
    const step = rulerStep(width / d);
    const first = Math.ceil(this.view.offset / step) * step;
    const ticks: number[] = [];
    for (let tick = first; tick <= Math.min(d, this.view.offset + shown) && ticks.length < 200; tick += step) ticks.push(tick);
    const label = (tick: number) => (step < 1 ? `${clock(tick)}.${Math.round((tick % 1) * 10)}` : clock(tick));
    return html`<div class="ruler" aria-hidden="true">${ticks.map((tick) => html`<span class="tick" style="left:${pct(tick)}">${label(tick)}</span>`)}</div>
      <div class="timeline" tabindex="0" role="slider" aria-label=${t("Timeline")} aria-valuemin="0" aria-valuemax=${d} aria-valuenow=${this.time} style="height:${this.stripHeight}px"
        @pointerdown=${(e: PointerEvent) => this.#onPointerDown(e)} @pointermove=${(e: PointerEvent) => this.#onPointerMove(e)}
        @pointerup=${(e: PointerEvent) => this.#onPointerUp(e)} @pointercancel=${(e: PointerEvent) => this.#onPointerUp(e)}
        @wheel=${(e: WheelEvent) => this.#onWheel(e)} @keydown=${(e: KeyboardEvent) => this.#onTimelineKey(e)}>
        <div class="track ${this.stretch.spring ? "spring" : ""}" style="transform:translateX(${this.stretch.px}px)" @transitionend=${() => (this.stretch = { px: 0, spring: false })}>
          ${this.edit.cuts.map((span, i) => html`<div class="span cut ${dragged?.kind === "cut" && dragged.index === i ? "dragged" : ""}" data-cut=${i} style=${box(place("cut", span, i))} title=${t("Cut")}></div>`)}
          ${this.edit.mutes.map((span, i) => html`<div class="span mute ${dragged?.kind === "mute" && dragged.index === i ? "dragged" : ""}" data-mute=${i} style=${box(place("mute", span, i))}></div>`)}
          ${pending ? html`<div class="span pending" style=${box({ start: Math.min(pending.at, this.time), end: Math.max(pending.at, this.time) })}></div>` : nothing}
          <div class="playhead" style="left:${pct(this.time)}"></div>
        </div>
      </div>
      <div class="strip-grip" title=${t("Drag to change the height")} @pointerdown=${(e: PointerEvent) => this.#onGripDown(e)} @dblclick=${() => this.#resetStripHeight()}></div>
      <span class="announce" aria-live="polite">${this.announcement}</span>`;
  }

  #renderTranscribing(holder: TranscriptHolder, fillers: boolean) {
    const run = holder.transcribing;
    if (!run) return nothing;
    const text = fillers && run.progress.step === "transcribing" ? t("Listening for filler words…") : stepText(run.progress);
    return html`<div class="bar"><span>${text}</span>
      ${run.progress.fraction !== null ? html`<sl-progress-bar style="flex:1" value=${Math.round(run.progress.fraction * 100)}></sl-progress-bar>` : html`<sl-progress-bar style="flex:1" indeterminate></sl-progress-bar>`}
      <sl-button size="small" @click=${() => holder.stop()}>${t("Stop")}</sl-button></div>`;
  }

  #renderWords() {
    if (!this.transcriptShown) return nothing;
    const holder = this.#plain;
    const error = holder.error ? html`<p>${holder.error}</p>` : nothing;
    if (holder.transcribing) return html`${this.#renderTranscribing(holder, false)}${error}`;
    const words = this.words;
    if (words === null) return error;
    if (holder.transcript === null)
      return html`<p>${t("To cut by words, Velmora needs a transcript first. Making one takes a while, longer for a long recording. The transcript is saved with the recording, so you can use it for captions and scripts too.")}</p>
        <sl-button size="small" variant="primary" @click=${() => void holder.transcribe()}>${t("Transcribe it")}</sl-button>${error}`;
    if (words.length === 0) return html`<p>${t("No speech was found, so there are no words to cut.")}</p>${error}`;
    const rough = inApp() && holder.transcript?.timing !== "speech";
    const range = this.#selected();
    const anyCut = range && words.slice(range[0], range[1] + 1).some((w) => isCutWord(w, this.edit.cuts));
    const allCut = range && words.slice(range[0], range[1] + 1).every((w) => isCutWord(w, this.edit.cuts));
    return html`${rough
        ? html`<div class="bar"><span>${t("The word timings in this transcript may be a little off, so a cut can clip the words next to it. Transcribe again to time each word exactly.")}</span>
            <sl-button size="small" @click=${() => void holder.transcribe()}>${t("Transcribe again")}</sl-button></div>`
        : nothing}
      ${error}
      <div class="bar">
        <sl-button size="small" ?disabled=${!range || allCut} @click=${() => this.#cutWords()}>${t("Cut these words (Delete)")}</sl-button>
        ${anyCut ? html`<sl-button size="small" @click=${() => this.#putWordsBack()}>${t("Put these words back")}</sl-button>` : nothing}
      </div>
      <div class="words" tabindex="0" role="listbox" aria-multiselectable="true" aria-label=${t("Words")} @keydown=${(e: KeyboardEvent) => this.#onWordsKey(e)}>
        ${words.map(
          (word, i) =>
            html`<span class="word ${isCutWord(word, this.edit.cuts) ? "cut" : ""} ${range && i >= range[0] && i <= range[1] ? "selected" : ""} ${word.paragraph ? "paragraph" : ""} ${i === this.playingWord && this.playing ? "playing" : ""}"
                data-i=${i} role="option" aria-selected=${range !== null && i >= range[0] && i <= range[1]}
                @pointerdown=${(e: PointerEvent) => this.#onWord(e, i)} @pointerenter=${() => this.#overWord(i)}>${word.text}</span> `,
        )}
      </div>`;
  }

  #videoStyle(): string {
    const video = this.media as HTMLVideoElement | null;
    const picture = this.edit.current.picture;
    const style = pictureStyle(picture, video?.videoWidth ?? 0, video?.videoHeight ?? 0);
    let clip = "none";
    const inset = cropInset(picture);
    if (inset && video && video.videoWidth > 0 && video.clientWidth > 0) {
      // The picture sits letterboxed inside the element: the crop is an inset of the picture, not of the box.
      const box = { w: video.clientWidth, h: video.clientHeight };
      const fit = Math.min(box.w / video.videoWidth, box.h / video.videoHeight);
      const w = video.videoWidth * fit;
      const h = video.videoHeight * fit;
      const x = (box.w - w) / 2;
      const y = (box.h - h) / 2;
      const px = (v: number) => `${v.toFixed(1)}px`;
      clip = `inset(${px(y + inset.top * h)} ${px(x + inset.right * w)} ${px(y + inset.bottom * h)} ${px(x + inset.left * w)})`;
    }
    return `transform:${style.transform};filter:${style.filter || "none"};clip-path:${clip}`;
  }

  override render() {
    void this.version;
    const url = this.#url?.url;
    const remaining = this.edit.remaining;
    const changes = this.edit.cuts.length > 0 || this.edit.speedChanged;
    const readout = `${clock(this.time)}${changes ? " · " + (this.edit.speedChanged ? t("{fmt(remaining)} once saved", [clock(remaining)]) : t("{fmt(remaining)} after cuts", [clock(remaining)])) : ""}`;
    const media = this.#isVideo
      ? html`<video style=${this.#videoStyle()} src=${url ?? ""} preload="auto" @loadedmetadata=${this.#onMeta} @durationchange=${this.#onMeta} @play=${this.#onPlay} @pause=${this.#onPause} @seeked=${() => (this.time = this.media?.currentTime ?? 0)}></video>`
      : html`<audio controls src=${url ?? ""} preload="auto" @loadedmetadata=${this.#onMeta} @play=${this.#onPlay} @pause=${this.#onPause}></audio>`;
    const sound = this.edit.current.sound;
    const previewError = this.#preview.error;
    return html`<div class="stage">${media}${this.cueText && this.#isVideo ? html`<div class="cue-over" aria-hidden="true">${this.cueText}</div>` : nothing}</div>
      ${this.browserNote
        ? html`<div class="bar" role="note"><span>${t("In a browser you can cut and mute parts of a recording. Changes to its sound, speed or picture need the Velmora app.")}</span>
            <sl-button size="small" @click=${() => { this.browserNote = false; store(BROWSER_NOTE_SEEN, "1"); }}>${t("Got it")}</sl-button></div>`
        : nothing}
      ${previewError ? html`<p>${t("Couldn't play the changes ({live.error}), so you'll hear the sound as recorded.", [previewError])}</p>` : nothing}
      ${this.slowSeek !== null
        ? html`<div class="bar"><span>${slowSeekNotice(this.slowSeek)}</span>
            <sl-button size="small" variant="primary" ?disabled=${this.saving !== null} @click=${() => void this.#fixKeyframes()}>${t("Fix it")}</sl-button>
            <sl-button size="small" @click=${() => (this.slowSeek = null)}>${t("Cancel")}</sl-button></div>`
        : nothing}
      <div class="bar">
        <sl-button size="small" @click=${() => this.#toggle()}>${this.playing ? t("Pause") : t("Play")}</sl-button>
        <span class="readout">${readout}</span>
        <sl-button size="small" ?disabled=${!this.edit.canUndo} @click=${() => { this.edit.undo(); this.#changed(); }}>${t("Undo")}</sl-button>
        <sl-button size="small" ?disabled=${!this.edit.canRedo} @click=${() => { this.edit.redo(); this.#changed(); }}>${t("Redo")}</sl-button>
        <sl-dropdown>
          <sl-button slot="trigger" size="small" variant="primary" caret ?disabled=${!this.edit.changed || this.saving !== null}>${t("Save")}</sl-button>
          <sl-menu @sl-select=${(e: CustomEvent<{ item: { value: string } }>) => this.#startSave(e.detail.item.value === "over" ? "over" : "as")}>
            <sl-menu-item value="over" ?disabled=${!this.canSaveOver}>${this.canSaveOver ? t("Over the original") : t("Can't save .{extension(path)} here", [extensionOf(this.path)])}</sl-menu-item>
            <sl-menu-item value="as">${this.canSaveOver ? t("A new file") : t("A new .m4a")}</sl-menu-item>
          </sl-menu>
        </sl-dropdown>
        <sl-button size="small" @click=${() => void screens.leave(() => (screens.picked = null))}>${t("Close")}</sl-button>
      </div>
      ${this.saving
        ? html`<div class="bar"><span>${t("Saving…")}</span><sl-progress-bar style="flex:1" value=${Math.round(this.saving.fraction * 100)}></sl-progress-bar>
            <sl-button size="small" @click=${() => this.#stop?.abort()}>${t("Stop")}</sl-button></div>`
        : nothing}
      ${this.#renderTimeline()}
      <sl-tab-group @sl-tab-show=${(e: CustomEvent<{ name: string }>) => (this.tab = e.detail.name)}>
        ${this.#tabs().map(([name, label, tip]) => html`<sl-tab slot="nav" panel=${name} title=${name === "captions" ? (this.captionsMark?.text ?? "") : tip} ?active=${name === this.#shownTab}
          >${label}${name === "captions" && this.captionsMark ? html`<span class="tab-mark ${this.captionsMark.kind.replace(/ /g, "-")}" aria-label=${this.captionsMark.text}></span>` : nothing}</sl-tab>`)}
        <sl-tab-panel name="cut">
          <div class="bar">
            <sl-button size="small" @click=${() => { this.edit.addSpan("cut", { start: 0, end: this.time }); this.#changed(); }}>${t("Cut before")}</sl-button>
            <sl-button size="small" @click=${() => { this.edit.addSpan("cut", { start: this.time, end: this.duration }); this.#changed(); }}>${t("Cut after")}</sl-button>
            <sl-button size="small" @click=${() => this.#seek(this.time - this.duration / 10)}>${t("Back 10%")}</sl-button>
            <sl-button size="small" @click=${() => this.#seek(this.time + this.duration / 10)}>${t("Forward 10%")}</sl-button>
            <sl-button size="small" @click=${() => { this.edit.resetCuts(); this.#changed(); }}>${t("Reset")}</sl-button>
            <sl-button size="small" @click=${() => (this.ask = { kind: "fillers" })}>${t("Filler words and pauses")}</sl-button>
            <sl-checkbox size="small" ?checked=${this.transcriptShown} @sl-change=${(e: Event) => this.#setTranscriptShown((e.target as HTMLInputElement).checked)}>${t("Transcript")}</sl-checkbox>
          </div>
          ${this.#renderWords()}
        </sl-tab-panel>
        <sl-tab-panel name="speed">
          ${this.#originalSwitch()}
          <div class="bar">
            ${SPEEDS.map((speed) => html`<sl-button size="small" variant=${sound.speed === speed ? "primary" : "default"} @click=${() => this.#setSound({ speed })}>${speedLabel(speed)}</sl-button>`)}
            <sl-select size="small" label=${t("Other")} .value=${SPEEDS.includes(sound.speed) ? "" : String(sound.speed)} @sl-change=${(e: Event) => {
              const speed = Number((e.target as HTMLSelectElement).value);
              if (speed > 0) this.#setSound({ speed });
            }}>
              ${OTHER_SPEEDS.map((speed) => html`<sl-option value=${String(speed)}>${speedLabel(speed)}</sl-option>`)}
            </sl-select>
          </div>
        </sl-tab-panel>
        <sl-tab-panel name="sound">
          ${this.#originalSwitch()}
          <div class="bar">
            <sl-button size="small" variant=${sound.loudness ? "primary" : "default"} @click=${() => this.#setSound({ loudness: !sound.loudness })}>${t("Even out loudness")}</sl-button>
            ${this.#soundSelect(t("Voice"), "voice", [["off", t("Off")], ["rumble", t("Cut rumble and hum")], ["clearer", t("Clearer voice")]])}
            ${this.#soundSelect(t("Bass"), "bass", [["less", t("Less")], ["off", t("As recorded")], ["more", t("More")]])}
            ${this.#soundSelect(t("Treble"), "treble", [["less", t("Less")], ["off", t("As recorded")], ["more", t("More")]])}
            <sl-select size="small" label=${t("Pitch")} .value=${String(sound.pitch)} @sl-change=${(e: Event) => this.#setSound({ pitch: Number((e.target as HTMLSelectElement).value) })}>
              ${Array.from({ length: 25 }, (_, i) => i - 12).map((p) => html`<sl-option value=${String(p)}>${pitchLabel(p)}</sl-option>`)}
            </sl-select>
            <sl-select size="small" label=${t("Noise")} .value=${sound.noise} @sl-change=${(e: Event) => this.#setSound({ noise: (e.target as HTMLSelectElement).value as SoundSettings["noise"] })}>
              ${noiseLevels().map(([level, label]) => html`<sl-option value=${level}>${label}</sl-option>`)}
            </sl-select>
          </div>
        </sl-tab-panel>
        <sl-tab-panel name="picture">${this.#renderPicture()}</sl-tab-panel>
        <sl-tab-panel name="captions">
          <velmora-captions-tool .path=${this.path} ?audio=${!this.#isVideo} .time=${this.time} ?playing=${this.playing} .player=${this.player}
            @cue-shown=${(e: CustomEvent<string>) => (this.cueText = e.detail)} @captions-mark=${(e: CustomEvent<{ kind: string; text: string }>) => (this.captionsMark = e.detail)}></velmora-captions-tool>
        </sl-tab-panel>
        <sl-tab-panel name="chapters">
          <velmora-chapters-tool .path=${this.path} .time=${this.time} .player=${this.player} @chapters-changed=${(e: CustomEvent<number>) => (this.chapterCount = e.detail)}></velmora-chapters-tool>
        </sl-tab-panel>
        <sl-tab-panel name="quality">${this.#renderQuality()}</sl-tab-panel>
      </sl-tab-group>
      <velmora-extract-actions .path=${this.path} ?video=${this.#isVideo} .player=${this.player} .videoElement=${this.#isVideo ? (this.media as HTMLVideoElement | null) : null}></velmora-extract-actions>
      ${this.#renderDialog()}`;
  }

  /** The tools this file offers: name, label and tip. */
  #tabs(): [string, string, string][] {
    const video = this.#isVideo;
    return [
      ["cut", t("Cut"), ""],
      ["speed", t("Speed"), t("Speed up or slow down the recording")],
      ["sound", t("Sound"), t("Loudness, noise, voice, bass, treble and pitch")],
      ...(video ? [["picture", t("Picture"), t("Crop, turn, flip and adjust colors")] as [string, string, string]] : []),
      ["captions", video ? t("Captions") : t("Transcript"), ""],
      ["chapters", t("Chapters"), chaptersTip(this.chapterCount)],
      ...(video ? [["quality", t("Quality"), t("Lower the size, quality or frame rate for a smaller file")] as [string, string, string]] : []),
    ];
  }

  get #shownTab(): string {
    const tabs = this.#tabs();
    return tabs.some(([name]) => name === this.tab) ? this.tab : tabs[0]![0];
  }

  /** Switches the preview between the changed sound and the recording as it is. */
  #originalSwitch() {
    if (!this.#preview.enabled) return nothing;
    return html`<sl-switch size="small" ?checked=${this.#preview.original} @sl-change=${(e: Event) => this.#preview.setOriginal((e.target as HTMLInputElement).checked)}>${t("Hear the original")}</sl-switch>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-recording-edit": RecordingEdit;
  }
}
