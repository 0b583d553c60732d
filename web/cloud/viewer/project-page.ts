import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import { LitElement, css, html, nothing, type PropertyValues } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import type { Response } from "../../editing/project/flow/questions";
import type { QuestionStep } from "../../editing/project/model";
import "../../editing/player/project-player";
import "./comments";
import type { AnswerEvent, ProjectPlayer } from "../../editing/player/project-player";
import { t } from "../../i18n/index";
import { AnswerQueue, randomHexId, viewerId, type QueuedAnswer } from "./answer-queue";
import { playableProject, pointsText, projectChapters, tidyName, type Playable, type ProjectManifest } from "./playable-project";
import { clock, mediaAddress, targetSide, withPass } from "./rules";
import type { ViewingReporter } from "./stats";

// A published project playing on its link's page: the viewer's name when the owner asks for it,
// answers queued to the service, chapters, seeking as the owner allows, the score at the end,
// and a note when the owner has published a newer version since the page opened.

const CHECK_EVERY = 10 * 60_000;
const SEEK_STEP = 10_000_000;
const BLANK_CAP = 300;

interface NetworkInformation {
  saveData?: boolean;
  effectiveType?: string;
}

/** The short side this screen and connection should play. */
export function screenTarget(): number {
  const connection = (navigator as Navigator & { connection?: NetworkInformation }).connection;
  return targetSide({
    windowShortSide: Math.min(innerWidth, innerHeight),
    pixelRatio: devicePixelRatio || 1,
    saveData: connection?.saveData === true,
    connection: connection?.effectiveType,
  });
}

/** What is sent of a response: typed answers cut so one visitor can't send pages of text. */
export function sentResponse(response: Response): Response {
  if (response.kind !== "fill-blank") return response;
  const answers: Record<string, string> = {};
  for (const [id, text] of Object.entries(response.answers)) answers[id] = String(text).slice(0, BLANK_CAP);
  return { kind: "fill-blank", answers };
}

/** Whether a key press belongs to a field or control rather than to the player. */
function typing(event: KeyboardEvent): boolean {
  for (const target of event.composedPath()) {
    if (!(target instanceof HTMLElement)) continue;
    if (target.isContentEditable) return true;
    const tag = target.tagName.toLowerCase();
    if (["input", "textarea", "select", "button", "a"].includes(tag) || tag.startsWith("sl-") || tag === "velmora-question-card") return true;
  }
  return false;
}

@customElement("velmora-viewer-project")
export class ViewerProject extends LitElement {
  static override styles = css`
    :host {
      display: block;
    }
    .frame {
      position: relative;
      width: 100%;
      max-height: 80vh;
      margin: 0 auto;
      background: black;
    }
    :host([embedded]) .frame {
      max-height: 100vh;
    }
    velmora-project-player {
      position: absolute;
      inset: 0;
    }
    .cover {
      position: absolute;
      inset: 0;
      display: flex;
      flex-direction: column;
      align-items: center;
      justify-content: center;
      gap: var(--sl-spacing-medium);
      padding: var(--sl-spacing-large);
      background: rgb(0 0 0 / 0.72);
      color: white;
      text-align: center;
    }
    .cover form {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
      width: min(24rem, 100%);
      text-align: start;
    }
    .cover p {
      margin: 0;
      max-width: 36rem;
    }
    .score {
      font-size: var(--sl-font-size-2x-large);
      font-weight: var(--sl-font-weight-semibold);
    }
    .sound {
      position: absolute;
      top: var(--sl-spacing-small);
      left: var(--sl-spacing-small);
      display: flex;
      gap: var(--sl-spacing-small);
      align-items: center;
      padding: var(--sl-spacing-x-small) var(--sl-spacing-small);
      border-radius: var(--sl-border-radius-medium);
      background: rgb(0 0 0 / 0.7);
      color: white;
    }
    .bar {
      display: flex;
      flex-wrap: wrap;
      gap: var(--sl-spacing-small);
      align-items: center;
      margin-top: var(--sl-spacing-x-small);
    }
    .bar input[type="range"] {
      flex: 1;
      min-width: 8rem;
    }
    .time {
      font-variant-numeric: tabular-nums;
    }
    .updated {
      display: flex;
      gap: var(--sl-spacing-small);
      align-items: center;
      padding: var(--sl-spacing-small);
      margin-bottom: var(--sl-spacing-small);
      border-radius: var(--sl-border-radius-medium);
      background: var(--sl-color-warning-100);
    }
    .error {
      color: var(--sl-color-danger-600);
    }
    h2 {
      font-size: var(--sl-font-size-medium);
      margin: var(--sl-spacing-medium) 0 var(--sl-spacing-x-small);
    }
    ol {
      list-style: none;
      margin: 0;
      padding: 0;
    }
    li button {
      all: unset;
      box-sizing: border-box;
      display: block;
      width: 100%;
      padding: var(--sl-spacing-2x-small) var(--sl-spacing-x-small);
      border-radius: var(--sl-border-radius-small);
      cursor: pointer;
    }
    li button[disabled] {
      cursor: default;
      color: var(--sl-color-neutral-500);
    }
    li button[aria-current="true"] {
      background: var(--sl-color-primary-100);
      font-weight: var(--sl-font-weight-semibold);
    }
  `;

  @property({ attribute: false }) manifest!: ProjectManifest;
  @property() token = "";
  @property({ attribute: false }) pass: string | null = null;
  @property() mediaBase = "";
  @property() manifestUrl = "";
  @property({ type: Number }) revision = 0;
  @property({ type: Boolean, reflect: true }) embedded = false;
  @property({ type: Boolean }) preview = false;
  @property({ attribute: false }) reporter: ViewingReporter | undefined;
  /** Whether the link takes comments: they go under the player, attached to the step showing. */
  @property({ type: Boolean }) comments = false;

  @state() private playable: Playable | undefined;
  @state() private phase: "start" | "playing" | "ended" = "start";
  @state() private name = "";
  @state() private nameError = "";
  @state() private askingName = false;
  @state() private noLimits = false;
  @state() private now = 0;
  @state() private length = 0;
  @state() private playing = false;
  @state() private soundOff = false;
  @state() private score = 0;
  @state() private captionsOn = true;
  @state() private outdated = false;
  @state() private confirming = false;
  @state() private currentNode = "";

  @query("velmora-project-player") private player: ProjectPlayer | undefined;

  private queue: AnswerQueue | undefined;
  private runId = randomHexId();
  private furthest = 0;
  private lastCheck = Date.now();
  private poll: ReturnType<typeof setInterval> | undefined;
  private began = false;
  private readonly keys = (event: KeyboardEvent) => this.onKey(event);
  private readonly visible = () => void this.checkManifest();

  private get flowViewer() {
    return this.manifest.project.flow.viewer ?? { seek: "free", chapters: true };
  }

  /** Whether answers leave this device: the owner keeps them and this isn't a preview. */
  private get sendsAnswers(): boolean {
    return this.flowViewer.keepAnswers !== false && !this.preview;
  }

  private get questions(): QuestionStep[] {
    return this.manifest.project.flow.nodes.filter((n): n is QuestionStep => n.type === "interaction");
  }

  private get hasPoints(): boolean {
    return this.questions.some((q) => (q.points ?? 0) > 0);
  }

  override connectedCallback(): void {
    super.connectedCallback();
    addEventListener("keydown", this.keys);
    document.addEventListener("visibilitychange", this.visible);
    this.poll = setInterval(() => this.follow(), 250);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    removeEventListener("keydown", this.keys);
    document.removeEventListener("visibilitychange", this.visible);
    clearInterval(this.poll);
    this.queue?.close();
  }

  protected override willUpdate(changed: PropertyValues): void {
    if (changed.has("manifest") && this.manifest) {
      this.playable = playableProject(this.manifest, screenTarget());
      this.captionsOn = this.flowViewer.captionsOn !== false;
      if (this.flowViewer.askName) {
        this.name = localStorage.getItem("viewer.name." + this.token) ?? "";
        this.askingName = !this.name;
      }
    }
    if (changed.has("token") && this.token && this.sendsAnswers && !this.queue) {
      this.queue = new AnswerQueue(this.token);
      this.queue.resume();
    }
  }

  protected override firstUpdated(): void {
    // Without anything to ask first, playing starts at once; the player starts muted when the
    // browser wants a click before sound.
    if (!this.flowViewer.askName && !this.hasTimeLimits) this.start();
  }

  private get hasTimeLimits(): boolean {
    return this.questions.some((q) => (q.timeLimit ?? 0) > 0);
  }

  private urlOf = (asset: string): string | undefined => {
    const key = this.playable?.keys.get(asset);
    return key === undefined ? undefined : mediaAddress(this.mediaBase, key, this.pass, this.token);
  };

  private audibleOf = (step: string) => this.playable?.audible.get(step);

  private start(): void {
    if (this.flowViewer.askName) {
      const name = tidyName(this.name);
      if (!name) {
        this.nameError = t("Enter your name to start.");
        return;
      }
      this.name = name;
      localStorage.setItem("viewer.name." + this.token, name);
      this.askingName = false;
    }
    this.nameError = "";
    this.phase = "playing";
    void this.updateComplete.then(() => this.player?.play());
  }

  private startOver(): void {
    this.confirming = false;
    this.runId = randomHexId();
    this.furthest = 0;
    this.reporter?.forget();
    this.player?.restart();
    this.phase = "playing";
    this.player?.play();
  }

  private askStartOver(): void {
    if (this.began) this.confirming = true;
    else this.startOver();
  }

  /** Follows the player's clock: the bar, the furthest point, and the viewing record. */
  private follow(): void {
    const player = this.player;
    if (!player) return;
    this.now = player.time;
    this.length = player.duration;
    this.playing = player.playing;
    this.soundOff = player.soundBlocked;
    this.score = player.score;
    if (player.playing) {
      this.began = true;
      this.furthest = Math.max(this.furthest, player.time);
      this.reporter?.position(player.time / 1e6);
    }
  }

  private onAnswer = (answer: AnswerEvent): void => {
    if (!this.sendsAnswers || !this.queue) return;
    const name = this.flowViewer.askName && this.name ? { name: this.name } : {};
    this.queue.add(this.record(answer.node, { response: sentResponse(answer.response), outcome: answer.outcome, points: answer.points, runId: this.runId, ...name }));
  };

  private record(stepId: string, value: Record<string, unknown>): QueuedAnswer {
    return { viewerId: viewerId(), revision: this.revision, stepId, value };
  }

  private onEnd = (): void => {
    this.phase = "ended";
    this.score = this.player?.score ?? this.score;
    this.reporter?.end();
    if (!this.sendsAnswers || !this.queue) return;
    const name = this.flowViewer.askName && this.name ? { name: this.name } : {};
    this.queue.add(this.record("$end", { score: this.score, runId: this.runId, ...name }));
  };

  private onNowPlaying = (now: { node: string } | null): void => {
    if (!now) return;
    this.currentNode = now.node;
    this.reporter?.step(now.node);
  };

  private stepNameOf(id: string): { name?: string } {
    const name = this.manifest.project.flow.nodes.find((n) => n.id === id)?.name;
    return name ? { name } : {};
  }

  /** The furthest time a seek may reach. */
  private seekLimit(): number {
    const mode = this.flowViewer.seek;
    if (mode === "none") return -1;
    const line = this.player?.timeline;
    if (!line) return 0;
    // Past an unanswered question nothing is planned yet.
    const waiting = line.visits.find((v) => v.kind === "question" && v.end === null);
    const planned = waiting ? waiting.start : (line.duration ?? this.length);
    return mode === "visited" ? Math.min(planned, this.furthest) : planned;
  }

  private seek(to: number): void {
    const limit = this.seekLimit();
    const player = this.player;
    if (limit < 0 || !player) return;
    player.time = Math.max(0, Math.min(limit, to));
    this.reporter?.forget();
    this.now = player.time;
  }

  private toggle(): void {
    const player = this.player;
    if (!player) return;
    if (this.phase !== "playing") return;
    if (player.playing) {
      player.playing = false;
      this.reporter?.forget();
    } else player.play();
  }

  private onKey(event: KeyboardEvent): void {
    if (this.phase !== "playing" || typing(event)) return;
    if (event.key === " ") this.toggle();
    else if (event.key === "ArrowLeft") this.seek(this.now - SEEK_STEP);
    else if (event.key === "ArrowRight") this.seek(this.now + SEEK_STEP);
    else return;
    event.preventDefault();
  }

  /** On coming back to the page: has the owner replaced this version? */
  async checkManifest(): Promise<void> {
    if (document.visibilityState !== "visible" || !this.manifestUrl) return;
    if (Date.now() - this.lastCheck <= CHECK_EVERY) return;
    this.lastCheck = Date.now();
    try {
      const answer = await fetch(withPass(this.manifestUrl, this.pass), { method: "HEAD", cache: "no-store" });
      if (answer.status === 404 || answer.status === 410) this.outdated = true;
    } catch {
      // Offline now: the next visit to the page asks again.
    }
  }

  private renderStart() {
    const viewer = this.flowViewer;
    const note =
      viewer.keepAnswers === false && this.questions.length ? html`<p>${t("Your answers stay on this device. Nobody else sees them.")}</p>` : nothing;
    const limits = this.hasTimeLimits
      ? html`<sl-switch ?checked=${this.noLimits} @sl-change=${(e: Event) => (this.noLimits = (e.target as HTMLInputElement).checked)}
            >${t("No time limits")}</sl-switch
          >
          <p>${t("Some questions have a time limit. Turn it off to take as long as you need.")}</p>`
      : nothing;
    const name = !viewer.askName
      ? nothing
      : this.askingName
        ? html`<sl-input
              label=${t("Your name")}
              maxlength="80"
              required
              .value=${this.name}
              help-text=${t("The person who sent you this link sees your name with your answers.")}
              @sl-input=${(e: Event) => (this.name = (e.target as HTMLInputElement).value)}
            ></sl-input>
            ${this.nameError ? html`<span class="error" role="alert">${this.nameError}</span>` : nothing}`
        : html`<p>
            ${this.name}
            <sl-button variant="text" size="small" @click=${() => (this.askingName = true)}>${t("Not you?")}</sl-button>
          </p>`;
    return html`<div class="cover">
      <form
        @submit=${(e: Event) => {
          e.preventDefault();
          this.start();
        }}
      >
        ${name} ${note} ${limits}
        <sl-button variant="primary" type="submit">${t("Play")}</sl-button>
      </form>
    </div>`;
  }

  private renderEnd() {
    return html`<div class="cover">
      ${this.hasPoints ? html`<div class="score" role="status">${pointsText(this.score)}</div>` : nothing}
      <sl-button variant="primary" @click=${() => this.startOver()}>${t("Watch again")}</sl-button>
    </div>`;
  }

  private renderBar() {
    const seekable = this.flowViewer.seek !== "none";
    const max = Math.max(this.length, this.now);
    return html`<div class="bar">
      <sl-button size="small" ?disabled=${this.phase !== "playing"} @click=${() => this.toggle()}>${this.playing ? t("Pause") : t("Play")}</sl-button>
      ${seekable
        ? html`<input
            type="range"
            aria-label=${t("Position")}
            min="0"
            max=${max}
            step="100000"
            .value=${String(this.now)}
            @input=${(e: Event) => this.seek(Number((e.target as HTMLInputElement).value))}
          />`
        : nothing}
      <span class="time">${clock(this.now / 1e6)} / ${clock(max / 1e6)}</span>
      ${this.manifest.project.captions.length
        ? html`<sl-button size="small" @click=${() => (this.captionsOn = !this.captionsOn)}
            >${this.captionsOn ? t("Turn captions off") : t("Turn captions on")}</sl-button
          >`
        : nothing}
      <sl-button size="small" @click=${() => this.askStartOver()}>${t("Start over")}</sl-button>
    </div>`;
  }

  private renderChapters() {
    const chapters = this.playable ? projectChapters(this.playable.project) : [];
    if (!chapters.length || this.embedded) return nothing;
    const visits = this.player?.timeline?.visits ?? [];
    const limit = this.seekLimit();
    return html`<h2>${t("Chapters")}</h2>
      <ol>
        ${chapters.map((chapter) => {
          const visit = visits.find((v) => v.node === chapter.node);
          const reachable = visit !== undefined && limit >= visit.start;
          return html`<li>
            <button ?disabled=${!reachable} aria-current=${chapter.node === this.currentNode ? "true" : "false"} @click=${() => visit && this.seek(visit.start)}>
              ${chapter.title}
            </button>
          </li>`;
        })}
      </ol>`;
  }

  override render() {
    const project = this.playable?.project;
    if (!project) return nothing;
    const { width, height } = project.settings;
    const track = this.captionsOn ? (project.captions[0]?.id ?? "off") : "off";
    return html`${this.outdated
        ? html`<div class="updated" role="status">
            ${t("This project has been updated since you opened it.")}
            <sl-button size="small" @click=${() => location.reload()}>${t("Reload")}</sl-button>
          </div>`
        : nothing}
      <div class="frame" style="aspect-ratio: ${width} / ${height}">
        <velmora-project-player
          live
          .project=${project}
          .urlOf=${this.urlOf}
          .audibleOf=${this.audibleOf}
          .timeLimits=${!this.noLimits}
          captionTrack=${track}
          .onanswer=${this.onAnswer}
          .onend=${this.onEnd}
          .onnowplaying=${this.onNowPlaying}
        ></velmora-project-player>
        ${this.phase === "start" ? this.renderStart() : nothing} ${this.phase === "ended" ? this.renderEnd() : nothing}
        ${this.soundOff && this.phase === "playing"
          ? html`<div class="sound" role="status">
              ${t("Sound is off. This browser needs a click before it plays sound.")}
              <sl-button size="small" @click=${() => this.player?.unlock()}>${t("Tap for sound")}</sl-button>
            </div>`
          : nothing}
      </div>
      ${this.renderBar()} ${this.renderChapters()}
      ${this.comments
        ? html`<velmora-viewer-comments
            token=${this.token}
            .pass=${this.pass}
            .revision=${this.revision}
            .step=${() => (this.currentNode ? { id: this.currentNode, ...this.stepNameOf(this.currentNode) } : null)}
            .stepName=${(id: string) => this.stepNameOf(id).name}
          ></velmora-viewer-comments>`
        : nothing}
      <sl-dialog label=${t("Start over?")} ?open=${this.confirming} @sl-after-hide=${() => (this.confirming = false)}>
        <p>${t("You'll start again from the beginning.")}</p>
        <p>${t("Your answers so far are kept.")}</p>
        <sl-button slot="footer" @click=${() => (this.confirming = false)}>${t("Cancel")}</sl-button>
        <sl-button slot="footer" variant="primary" @click=${() => this.startOver()}>${t("Start over")}</sl-button>
      </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-viewer-project": ViewerProject;
  }
}
