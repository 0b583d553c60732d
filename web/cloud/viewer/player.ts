import "@shoelace-style/shoelace/dist/components/button/button.js";
import { LitElement, css, html, nothing, type PropertyValues } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { t } from "../../i18n/index";
import { parseWebVtt, type CaptionCue } from "../../library/webvtt";
import { StallCeiling, candidates, chooseRendition, clock, mediaAddress, shortSide, sides, type Rendition, type ScreenAndNetwork, type VideoManifest } from "./rules";
import type { ViewingReporter } from "./stats";

// The video or sound of a shared link: the rendition that suits the screen
// and connection, captions with a transcript, chapters, and the quality menu.

interface NetworkInformation {
  saveData?: boolean;
  effectiveType?: string;
}

function screenAndNetwork(): ScreenAndNetwork {
  const connection = (navigator as Navigator & { connection?: NetworkInformation }).connection;
  return {
    windowShortSide: Math.min(innerWidth, innerHeight),
    pixelRatio: devicePixelRatio || 1,
    saveData: connection?.saveData === true,
    connection: connection?.effectiveType,
  };
}

@customElement("velmora-viewer-player")
export class ViewerPlayer extends LitElement {
  static override styles = css`
    :host {
      display: block;
    }
    video,
    audio {
      display: block;
      width: 100%;
      background: black;
    }
    video {
      max-height: 80vh;
    }
    :host([embedded]) video {
      max-height: 100vh;
    }
    .bar {
      display: flex;
      flex-wrap: wrap;
      gap: var(--sl-spacing-small);
      align-items: center;
      margin-top: var(--sl-spacing-x-small);
    }
    .lists {
      display: grid;
      grid-template-columns: repeat(auto-fit, minmax(16rem, 1fr));
      gap: var(--sl-spacing-large);
      margin-top: var(--sl-spacing-medium);
    }
    h2 {
      font-size: var(--sl-font-size-medium);
      margin: 0 0 var(--sl-spacing-x-small);
    }
    ol {
      list-style: none;
      margin: 0;
      padding: 0;
      max-height: 20rem;
      overflow: auto;
    }
    li button {
      all: unset;
      box-sizing: border-box;
      display: flex;
      gap: var(--sl-spacing-small);
      width: 100%;
      padding: var(--sl-spacing-2x-small) var(--sl-spacing-x-small);
      border-radius: var(--sl-border-radius-small);
      cursor: pointer;
    }
    li button:hover,
    li button:focus-visible {
      background: var(--sl-color-neutral-100);
    }
    li button[aria-current="true"] {
      background: var(--sl-color-primary-100);
      font-weight: var(--sl-font-weight-semibold);
    }
    .at {
      font-variant-numeric: tabular-nums;
      color: var(--sl-color-neutral-600);
      min-width: 3.5em;
    }
  `;

  @property({ attribute: false }) manifest!: VideoManifest;
  @property() token = "";
  @property({ attribute: false }) pass: string | null = null;
  @property() mediaBase = "";
  @property({ type: Boolean }) embedded = false;
  @property({ attribute: false }) reporter: ViewingReporter | undefined;

  @state() private playing: Rendition | undefined;
  /** "auto", or the short side the viewer chose. */
  @state() private quality: "auto" | number = "auto";
  @state() private cues: CaptionCue[] = [];
  @state() private captionsSource = "";
  @state() private captionsOn = true;
  @state() private now = 0;

  @query("video, audio") private media!: HTMLMediaElement;

  private readonly failed = new Set<string>();
  private readonly stalls = new StallCeiling();
  /** Where to resume after a source change, and whether to play on. */
  private resume: { at: number; play: boolean } | undefined;
  private seekingByUs = false;
  /** Whether playback moved on since the last source change or seek: waiting before that is loading, not a stall. */
  private progressed = false;

  private get isSound(): boolean {
    return this.manifest.video.contentType.startsWith("audio/");
  }

  private get list(): Rendition[] {
    return candidates(this.manifest);
  }

  /** The length in seconds, once known. */
  get duration(): number | undefined {
    const d = this.media?.duration;
    return d !== undefined && Number.isFinite(d) ? d : undefined;
  }

  /** The current playing position, for comments that attach the moment. */
  get currentTime(): number {
    return this.media?.currentTime ?? 0;
  }

  override connectedCallback(): void {
    super.connectedCallback();
    this.captionsOn = this.manifest.captions?.startOff !== true;
    if (!this.isSound) this.playing = chooseRendition(this.list, this.failed, screenAndNetwork());
    void this.loadCaptions();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    if (this.captionsSource) URL.revokeObjectURL(this.captionsSource);
  }

  private address(key: string): string {
    return mediaAddress(this.mediaBase, key, this.pass, this.token);
  }

  private source(): string {
    return this.address(this.playing?.key ?? this.manifest.video.key);
  }

  private async loadCaptions(): Promise<void> {
    const captions = this.manifest.captions;
    if (!captions) return;
    try {
      const answer = await fetch(this.address(captions.key));
      if (!answer.ok) return;
      const text = await answer.text();
      this.cues = parseWebVtt(text).filter((cue) => cue.text !== "");
      this.captionsSource = URL.createObjectURL(new Blob([text], { type: "text/vtt" }));
    } catch {
      // Without captions the video still plays.
    }
  }

  protected override updated(changed: PropertyValues): void {
    if (changed.has("captionsOn") || changed.has("captionsSource")) this.applyCaptions();
  }

  private applyCaptions(): void {
    const track = this.media?.textTracks?.[0];
    if (track) track.mode = this.captionsOn ? "showing" : "hidden";
  }

  /** Plays `next` from where the current one is, in the same play state. */
  private switchTo(next: Rendition | undefined): void {
    if (!next || next.key === this.playing?.key) return;
    const media = this.media;
    this.resume = { at: media ? media.currentTime : 0, play: media ? !media.paused && !media.ended : false };
    this.progressed = false;
    this.playing = next;
  }

  private loaded(): void {
    const resume = this.resume;
    this.resume = undefined;
    this.applyCaptions();
    if (!resume) return;
    const media = this.media;
    if (resume.at > 0) {
      this.seekingByUs = true;
      media.currentTime = resume.at;
    }
    if (resume.play) void media.play().catch(() => {});
  }

  private failedToLoad(): void {
    const key = this.playing?.key;
    if (!key || this.isSound) return;
    const others = this.list.filter((r) => r.key !== key && !this.failed.has(r.key));
    if (others.length === 0) return;
    this.failed.add(key);
    const keep = this.resume ?? { at: this.media.currentTime, play: !this.media.paused };
    const choice = this.quality === "auto" ? chooseRendition(this.list, this.failed, screenAndNetwork(), this.stalls.ceiling) : undefined;
    this.progressed = false;
    this.playing = choice ?? chooseRendition(this.list, this.failed, screenAndNetwork());
    this.resume = keep;
  }

  private stalled(): void {
    const media = this.media;
    if (this.quality !== "auto" || !this.playing || media.seeking || this.resume || !this.progressed) return;
    this.progressed = false;
    const ceiling = this.stalls.stall(Date.now(), shortSide(this.playing), sides(this.list.filter((r) => !this.failed.has(r.key))));
    if (ceiling !== undefined) this.switchTo(chooseRendition(this.list, this.failed, screenAndNetwork(), ceiling));
  }

  private chooseQuality(event: Event): void {
    const value = (event.target as HTMLSelectElement).value;
    const usable = this.list.filter((r) => !this.failed.has(r.key));
    if (value === "auto") {
      this.quality = "auto";
      this.switchTo(chooseRendition(this.list, this.failed, screenAndNetwork(), this.stalls.ceiling));
    } else {
      const side = Number(value);
      this.quality = side;
      this.switchTo(usable.find((r) => shortSide(r) === side));
    }
  }

  /** Moves to `at` seconds and plays. */
  seek(at: number): void {
    const media = this.media;
    if (!media) return;
    this.reporter?.forget();
    media.currentTime = at;
    void media.play().catch(() => {});
  }

  private timeUpdate(): void {
    const media = this.media;
    this.now = media.currentTime;
    if (media.paused || media.seeking || this.resume) return;
    this.progressed = true;
    this.reporter?.position(media.currentTime);
  }

  private seeked(): void {
    if (this.seekingByUs) {
      // A quality switch resumes where the other rendition was: no jump to forget.
      this.seekingByUs = false;
      return;
    }
    this.reporter?.forget();
  }

  private renderMedia() {
    const events = {
      loaded: () => this.loaded(),
      time: () => this.timeUpdate(),
      pause: () => this.reporter?.forget(),
      seeking: () => {
        this.progressed = false;
        if (!this.seekingByUs) this.reporter?.forget();
      },
      ended: () => this.reporter?.end(),
      error: () => this.failedToLoad(),
    };
    if (this.isSound) {
      return html`<audio
        controls
        preload="metadata"
        src=${this.source()}
        @loadedmetadata=${events.loaded}
        @timeupdate=${events.time}
        @pause=${events.pause}
        @seeking=${events.seeking}
        @seeked=${() => this.seeked()}
        @ended=${events.ended}
      ></audio>`;
    }
    return html`<video
      controls
      playsinline
      preload="metadata"
      src=${this.source()}
      @loadedmetadata=${events.loaded}
      @timeupdate=${events.time}
      @pause=${events.pause}
      @seeking=${events.seeking}
      @seeked=${() => this.seeked()}
      @ended=${events.ended}
      @error=${events.error}
      @waiting=${() => this.stalled()}
    >
      ${this.captionsSource
        ? html`<track kind="captions" default src=${this.captionsSource} srclang=${this.manifest.captions?.language ?? "und"} label=${t("Captions")} />`
        : nothing}
    </video>`;
  }

  private renderQuality() {
    const usable = this.list.filter((r) => !this.failed.has(r.key));
    const available = sides(usable);
    if (available.length < 2) return nothing;
    const auto = this.playing ? t("Auto ({playingSide}p)", [shortSide(this.playing)]) : t("Auto");
    return html`<label
      >${t("Quality")}
      <select class="quality" @change=${(e: Event) => this.chooseQuality(e)}>
        <option value="auto" ?selected=${this.quality === "auto"}>${auto}</option>
        ${available.map((side) => html`<option value=${side} ?selected=${this.quality === side}>${t("{n}p", [side])}</option>`)}
      </select></label
    >`;
  }

  private renderChapters() {
    const chapters = this.manifest.chapters ?? [];
    if (this.embedded || chapters.length === 0) return nothing;
    let current = -1;
    chapters.forEach((c, i) => {
      if (c.at <= this.now) current = i;
    });
    return html`<section class="chapters">
      <h2>${t("Chapters")}</h2>
      <ol>
        ${chapters.map(
          (c, i) =>
            html`<li>
              <button aria-current=${i === current ? "true" : "false"} @click=${() => this.seek(c.at)}><span class="at">${clock(c.at)}</span><span>${c.title}</span></button>
            </li>`,
        )}
      </ol>
    </section>`;
  }

  private renderTranscript() {
    if (this.embedded || this.cues.length === 0) return nothing;
    let current = -1;
    this.cues.forEach((c, i) => {
      if (c.start <= this.now) current = i;
    });
    return html`<section class="transcript">
      <h2>${t("Transcript")}</h2>
      <ol>
        ${this.cues.map(
          (c, i) =>
            html`<li>
              <button aria-current=${i === current ? "true" : "false"} @click=${() => this.seek(c.start)}><span class="at">${clock(c.start)}</span><span>${c.text}</span></button>
            </li>`,
        )}
      </ol>
    </section>`;
  }

  override render() {
    return html`${this.renderMedia()}
      <div class="bar">
        ${this.captionsSource && !this.isSound
          ? html`<sl-button size="small" class="captions" @click=${() => (this.captionsOn = !this.captionsOn)}
              >${this.captionsOn ? t("Turn captions off") : t("Turn captions on")}</sl-button
            >`
          : nothing}
        ${this.renderQuality()}
      </div>
      <div class="lists">${this.renderChapters()}${this.renderTranscript()}</div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-viewer-player": ViewerPlayer;
  }
}
