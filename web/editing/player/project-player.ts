// The project player: plays a project's flow as the viewer answers, or a
// planned timeline, composing every frame live on a stage of media elements.
import { LitElement, css, html, nothing, type PropertyValues } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { ref } from "lit/directives/ref.js";
import { t } from "../../i18n/index";
import { isLinuxApp } from "../../base/platform";
import { FlowTimeline, type Visit } from "../project/flow/timeline";
import { evaluateAnswer, type Evaluation, type Response } from "../project/flow/questions";
import { exitOf, sceneById, stepById } from "../project/items";
import type { Project, QuestionStep } from "../project/model";
import { sceneCaptionCues } from "../project/scene-captions";
import { frameState, type FrameState, type PlayTimeline } from "./frame-state";
import type { StageMode } from "./media-sync";
import { PlayerStage, type UrlOf } from "./stage";
import type { CardAnswer } from "./question-card";
import "./question-card";

const STEP_CAP = 250;
const STALL = 3000;
const SPINNER = 300;

export interface AnswerEvent {
  node: string;
  response: Response;
  evaluation: Evaluation;
  outcome: string;
  points: number;
  at: number;
}

@customElement("velmora-project-player")
export class ProjectPlayer extends LitElement {
  static override styles = css`
    :host { display: block; position: relative; overflow: hidden; background: #000; }
    .viewport { position: absolute; inset: 0; }
    .over { position: absolute; inset: 0; pointer-events: none; }
    .card { position: absolute; pointer-events: auto; }
    .caption { position: absolute; left: 5%; right: 5%; bottom: 6%; text-align: center; color: #fff; font: 600 22px system-ui, sans-serif; text-shadow: 0 1px 3px #000; }
    .message, .loading { position: absolute; left: 50%; top: 50%; transform: translate(-50%, -50%); color: #fff; background: rgb(0 0 0 / 0.6); padding: 0.6em 1em; border-radius: 8px; font: 16px system-ui, sans-serif; }
  `;

  @property({ attribute: false }) project: Project | undefined;
  @property({ type: Boolean }) live = false;
  @property({ attribute: false }) show: PlayTimeline | undefined;
  @property({ type: Number }) time = 0;
  @property({ type: Boolean }) playing = false;
  @property({ type: Number }) duration = 0;
  @property({ type: Number }) score = 0;
  @property({ type: Boolean }) soundBlocked = false;
  @property() captionTrack = "off";
  @property({ type: Boolean }) timeLimits = false;
  @property({ type: Boolean }) muted = false;
  @property() message = "";
  @property({ attribute: false }) urlOf: UrlOf = () => undefined;
  @property({ attribute: false }) audibleOf?: (step: string) => readonly { start: number; end: number }[] | undefined;
  @property({ attribute: false }) onanswer?: (answer: AnswerEvent) => void;
  @property({ attribute: false }) onend?: () => void;
  @property({ attribute: false }) onstall?: () => void;
  @property({ attribute: false }) onnowplaying?: (now: { node: string; at: number; step: unknown } | null) => void;

  @state() private loading = false;
  @state() private asking: { visit: Visit; step: QuestionStep; left: number | null } | null = null;
  @state() private captionText = "";

  #stage: PlayerStage | undefined;
  #play: FlowTimeline | undefined;
  #frame: number | undefined;
  #last: number | undefined;
  #bufferingSince: number | null = null;
  #stalled = false;
  #extra = new Map<string, number>();
  #nowPlaying = "";
  #viewport: HTMLDivElement | undefined;

  /** The timeline being played: the play-through, or the fixed show. */
  get timeline(): PlayTimeline | undefined {
    return this.live ? this.#play : this.show;
  }

  override connectedCallback(): void {
    super.connectedCallback();
    this.#loop();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    if (this.#frame !== undefined) cancelAnimationFrame(this.#frame);
    this.#frame = undefined;
    this.#stage?.destroy();
    this.#stage = undefined;
  }

  protected override updated(changed: PropertyValues): void {
    if (changed.has("project") && this.#stage && this.project) this.#stage.project = this.project;
    if (changed.has("urlOf") && this.#stage) {
      this.#stage.urlOf = this.urlOf;
      this.#stage.rebind();
    }
    if (changed.has("show") && !this.live) this.duration = this.show?.duration ?? 0;
  }

  reset(): void {
    this.#play = undefined;
    this.#extra.clear();
    this.asking = null;
    this.time = 0;
  }

  unlock(): void {
    this.soundBlocked = false;
    this.#stage?.unlock();
  }

  play(): void {
    this.unlock();
    if (this.live) {
      if (!this.#play || (this.#play.duration !== null && this.time >= this.#play.duration)) this.restart();
    } else {
      if (!this.show?.duration) return;
      if (this.time >= this.show.duration) this.time = 0;
    }
    this.playing = true;
  }

  rebind(): void {
    this.#stage?.rebind();
  }

  restart(): void {
    if (this.live) {
      this.#play = undefined;
      this.#extra.clear();
      this.asking = null;
    }
    this.time = 0;
  }

  next(): void {
    const line = this.timeline;
    if (!line) return;
    const upcoming = line.visits.find((v) => v.start > this.time + 1000);
    if (upcoming) this.time = upcoming.start;
    else {
      const current = [...line.visits].reverse().find((v) => v.kind === "scene" && v.start <= this.time);
      if (current && current.kind === "scene") this.time = current.start + current.duration;
    }
  }

  #ensurePlay(): FlowTimeline | undefined {
    if (!this.live || !this.project) return undefined;
    this.#play ??= new FlowTimeline(this.project, 1 + Math.floor(Math.random() * 1_000_000_000));
    return this.#play;
  }

  #loop = (): void => {
    this.#frame = requestAnimationFrame((now) => {
      try {
        this.#tick(now);
      } finally {
        if (this.isConnected) this.#loop();
      }
    });
  };

  #tick(now: number): void {
    const step = this.#last === undefined ? 0 : Math.min(STEP_CAP, now - this.#last);
    this.#last = now;
    const project = this.project;
    if (!project || !this.#viewport) return;
    if (!this.#stage) {
      this.#stage = new PlayerStage(project, this.urlOf, isLinuxApp());
      this.#viewport.append(this.#stage.root);
    }
    const play = this.#ensurePlay();
    const line = this.timeline;
    if (!line) return;
    let advance = this.playing && !this.asking ? step * 1000 : 0;
    if (this.#bufferingSince !== null && this.playing) {
      const waited = now - this.#bufferingSince;
      this.loading = waited > SPINNER;
      if (waited < STALL) advance = 0;
      else if (!this.#stalled) {
        this.#stalled = true;
        this.onstall?.();
      }
    } else this.loading = false;
    let t = this.time + advance;
    if (play) {
      play.extend(t);
      this.score = play.score;
      if (play.error) this.message = play.error;
    }
    const end = line.duration ?? Infinity;
    if (t >= end) {
      t = end;
      if (this.playing) {
        this.playing = false;
        this.onend?.();
      }
    }
    this.time = t;
    this.duration = line.duration ?? Math.max(this.duration, t);

    // Fit the frame into the viewport, centred, keeping its shape.
    const { width, height } = project.settings;
    const box = this.#viewport.getBoundingClientRect();
    const k = Math.min(box.width / width, box.height / height) || 0;
    Object.assign(this.#stage.root.style, { transform: `scale(${k})`, left: `${(box.width - width * k) / 2}px`, top: `${(box.height - height * k) / 2}px` });

    const audible = this.audibleOf ? (visit: Visit) => this.audibleOf!(visit.node) : undefined;
    const frame = frameState(project, line, t, audible);
    const mode: StageMode = !this.playing ? "still" : this.#bufferingSince !== null ? "hold" : "play";
    const { buffering } = this.#stage.draw(frame, mode, { muted: this.muted, soundBlocked: this.soundBlocked, onBlocked: () => (this.soundBlocked = true) });
    if (buffering && this.#bufferingSince === null) this.#bufferingSince = now;
    if (!buffering) {
      this.#bufferingSince = null;
      this.#stalled = false;
    }
    this.#question(frame, project, t);
    this.#captions(frame, project);
    const top = frame.stack.at(-1);
    const playingNow = top ? `${top.visit.key}` : "";
    if (playingNow !== this.#nowPlaying) {
      this.#nowPlaying = playingNow;
      this.onnowplaying?.(top ? { node: top.visit.node, at: top.visit.start, step: stepById(project, top.visit.node) } : null);
    }
  }

  #question(frame: FrameState, project: Project, t: number): void {
    const top = frame.stack.at(-1)?.visit;
    if (!top || top.kind !== "question" || top.end !== null) {
      if (this.asking) this.asking = null;
      return;
    }
    const step = stepById(project, top.node) as QuestionStep | undefined;
    if (!step) return;
    let left: number | null = null;
    if (this.live && this.timeLimits && step.timeLimit) {
      const allowed = step.timeLimit * (1 + (this.#extra.get(top.key) ?? 0));
      const remaining = allowed - (t - top.start);
      if (remaining <= 0) return this.#respond(step, { kind: "timeout" }, undefined);
      left = remaining / 1e6;
    }
    if (this.asking?.visit !== top || this.asking.left !== left) this.asking = { visit: top, step, left: left === null ? null : Math.ceil(left) };
  }

  #respond(step: QuestionStep, response: Response, evaluation: Evaluation | undefined): void {
    const judged = evaluation ?? evaluateAnswer(step.interaction, response);
    const outcome = judged.outcomes.find((o) => exitOf(step, o) !== undefined) ?? "next";
    this.onanswer?.({ node: step.id, response, evaluation: judged, outcome, points: judged.correct ? (step.points ?? 0) : 0, at: this.time });
    this.#play?.respond(response, this.time);
    this.asking = null;
  }

  #captions(frame: FrameState, project: Project): void {
    let text = "";
    const track = this.captionTrack !== "off" ? project.captions.find((c) => c.id === this.captionTrack) : undefined;
    if (track && !track.open) {
      const top = [...frame.visits].reverse().find((v) => v.visit.kind === "scene" && !v.held);
      const scene = top && sceneById(project, top.visit.node);
      if (top && scene) text = sceneCaptionCues(project, track, scene).find((c) => c.start <= top.at && top.at < c.end)?.text ?? "";
    }
    if (text !== this.captionText) this.captionText = text;
  }

  #cardPlace() {
    const style = (this.asking?.step.style ?? {}) as Record<string, unknown>;
    const position = typeof style.position === "string" ? style.position : "center";
    const margin = "4%";
    const place: Record<string, string> = { width: `${Math.round(((style.width as number) || 0.8) * 100)}%` };
    if (position.startsWith("top")) place.top = margin;
    else if (position.startsWith("bottom")) place.bottom = margin;
    else Object.assign(place, { top: "50%", transform: "translateY(-50%)" });
    if (position.endsWith("left")) place.left = margin;
    else if (position.endsWith("right")) place.right = margin;
    else Object.assign(place, { left: "50%", transform: `${place.transform ?? ""} translateX(-50%)`.trim() });
    return Object.entries(place).map(([k, v]) => `${k.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}:${v}`).join(";");
  }

  override render() {
    const asking = this.asking;
    return html`<div class="viewport" ${ref((el) => (this.#viewport = el as HTMLDivElement))}></div>
      <div class="over">
        ${this.captionText ? html`<div class="caption">${this.captionText}</div>` : nothing}
        ${asking
          ? html`<velmora-question-card
              class="card"
              style=${this.#cardPlace()}
              .step=${asking.step}
              .secondsLeft=${asking.left}
              ?preview=${!this.live}
              .onanswer=${(answer: CardAnswer) => this.#respond(asking.step, answer.response, answer.evaluation)}
              .onmoretime=${() => this.#extra.set(asking.visit.key, (this.#extra.get(asking.visit.key) ?? 0) + 1)}
            ></velmora-question-card>`
          : nothing}
        ${this.loading ? html`<div class="loading" role="status">${t("Loading")}</div>` : nothing}
        ${this.message ? html`<div class="message">${this.message}</div>` : nothing}
      </div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-project-player": ProjectPlayer;
  }
}
