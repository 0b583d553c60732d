// "Steps and how they connect": the project's steps as nodes with a handle per
// exit. Dragging a handle onto a step connects it; a click opens the add menu
// for that exit. Lines can be selected, routed for the video, or removed.
// Background tracks show as bars under the steps; dragging their start and end
// handles onto steps moves where they start and stop.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/icon-button/icon-button.js";
import { LitElement, css, html, nothing, svg } from "lit";
import { customElement, state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { t } from "../../i18n/index";
import { projectEditor } from "../project-editor";
import { canMoveStep } from "../project/edits/apply";
import { assetById, exitOf, isScene, stepById } from "../project/items";
import { outcomeLabel, stepLabels } from "../project/labels";
import { backgroundName } from "../project/problems";
import type { AnyStep, Project, QuestionStep } from "../project/model";
import { routeExit, videoRoute } from "../project/route";
import { shortcut } from "../../speech/script/script-editor";
import { backgroundBars, droppedHandle, HANDLE_W, LANE_H, withoutEnd, type BarHandle, type BarPlace } from "./graph-bars";
import { layoutSteps, outcomesOf } from "./graph-layout";

export const NODE_W = 190;
const COLUMN = 260;
const HEAD = 62;
const EXIT_H = 24;
const GAP = 36;
const DRAG_START = 6;

export interface AddAt {
  after: string | null;
  outcome?: string;
  x: number;
  y: number;
}

interface GraphLayout {
  pos: Map<string, { x: number; y: number; h: number }>;
  bars: BarPlace[];
  width: number;
  height: number;
  labels: Map<string, string>;
  routeEdges: Set<string>;
  inVideo: Set<string>;
}

interface Line {
  from: string;
  outcome: string;
  to: string;
}

const typeIcon = (step: AnyStep): string => {
  if (step.type === "interaction") return ({ "multiple-choice": "ui-radios", "fill-blank": "input-cursor-text", prompt: "chat-square-text" } as Record<string, string>)[(step as QuestionStep).interaction?.kind] ?? "question-circle";
  return ({ scene: "film", branch: "signpost-split", random: "shuffle", set: "sliders", repeat: "arrow-repeat", end: "stop-circle" } as Record<string, string>)[step.type] ?? "puzzle";
};

/** An exit's label; a choice not yet written is named by its place. */
function exitLabel(step: AnyStep, outcome: string): string {
  if (step.type === "interaction" && outcome.startsWith("choice:")) {
    const choices = (step as QuestionStep).interaction?.choices ?? [];
    const index = choices.findIndex((c) => "choice:" + c.id === outcome);
    if (index >= 0 && choices[index]!.text.trim() === "") return t("Choice {n + 1}", [index + 1]);
  }
  return outcomeLabel(step, outcome);
}

function sceneSummary(project: Project, step: AnyStep): string {
  if (!isScene(step)) return "";
  const names: string[] = [];
  for (const track of [...step.timeline.video, ...step.timeline.audio]) {
    for (const item of track.items) {
      const name = item.kind === "title" ? item.text ?? "" : (assetById(project, item.asset)?.name ?? "");
      if (name && !names.includes(name)) names.push(name);
    }
  }
  return names.length === 0 ? t("Empty") : names.slice(0, 2).join(", ") + (names.length > 2 ? ` +${names.length - 2}` : "");
}

@customElement("velmora-step-graph")
export class StepGraph extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: block;
      position: relative;
      overflow: auto;
      background: var(--sl-color-neutral-50);
      min-height: 12rem;
    }
    .tools {
      position: sticky;
      top: 0;
      left: 0;
      z-index: 3;
      display: flex;
      gap: 0.25rem;
      align-items: center;
      padding: 0.25rem;
      background: var(--sl-color-neutral-50);
    }
    .tools h2 {
      font-size: var(--sl-font-size-small);
      margin: 0 0.5rem 0 0;
    }
    .canvas {
      position: relative;
      transform-origin: 0 0;
    }
    svg {
      position: absolute;
      inset: 0;
      overflow: visible;
      pointer-events: none;
    }
    path.line {
      fill: none;
      stroke: var(--sl-color-neutral-500);
      stroke-width: 2;
      pointer-events: stroke;
      cursor: pointer;
    }
    path.line.route {
      stroke: var(--sl-color-primary-600);
    }
    path.line.selected {
      stroke: var(--sl-color-warning-600);
      stroke-width: 4;
    }
    .node {
      position: absolute;
      width: ${NODE_W}px;
      box-sizing: border-box;
      border: 2px solid var(--sl-color-neutral-300);
      border-radius: var(--sl-border-radius-large);
      background: white;
      font-size: var(--sl-font-size-small);
      cursor: pointer;
    }
    .node.selected {
      border-color: var(--sl-color-primary-600);
      box-shadow: 0 0 0 3px var(--sl-color-primary-200);
    }
    .node.target {
      border-color: var(--sl-color-success-600);
    }
    .node[data-type="scene"] .head {
      background: var(--sl-color-sky-100);
    }
    .node[data-type="interaction"] .head {
      background: var(--sl-color-amber-100);
    }
    .head {
      display: flex;
      gap: 0.3rem;
      align-items: center;
      padding: 0.2rem 0.4rem;
      border-radius: var(--sl-border-radius-large) var(--sl-border-radius-large) 0 0;
    }
    .label {
      flex: 1;
      font-weight: var(--sl-font-weight-semibold);
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .marks,
    .summary {
      padding: 0 0.4rem;
      color: var(--sl-color-neutral-600);
      white-space: nowrap;
      overflow: hidden;
      text-overflow: ellipsis;
      height: 1.1rem;
    }
    .badges {
      display: flex;
      gap: 0.2rem;
      position: absolute;
      top: -0.9rem;
      left: 0.3rem;
    }
    .badge {
      font-size: 0.7rem;
      padding: 0 0.3rem;
      border-radius: 0.5rem;
      background: var(--sl-color-neutral-700);
      color: white;
    }
    .badge.video {
      background: var(--sl-color-primary-600);
    }
    .badge.playing {
      background: var(--sl-color-success-600);
    }
    .exit {
      all: unset;
      display: flex;
      justify-content: flex-end;
      align-items: center;
      gap: 0.3rem;
      height: ${EXIT_H}px;
      padding: 0 0.4rem;
      box-sizing: border-box;
      width: 100%;
      cursor: grab;
      border-top: 1px dashed var(--sl-color-neutral-200);
    }
    .exit:hover,
    .exit:focus-visible {
      background: var(--sl-color-neutral-100);
    }
    .exit .dot {
      width: 10px;
      height: 10px;
      border-radius: 50%;
      background: var(--sl-color-neutral-400);
    }
    .exit.connected .dot {
      background: var(--sl-color-primary-600);
    }
    .between {
      position: absolute;
      z-index: 2;
    }
    .line-panel {
      position: sticky;
      left: 0;
      bottom: 0;
      z-index: 3;
      background: white;
      border-top: 1px solid var(--sl-color-neutral-300);
      padding: 0.5rem;
      display: flex;
      gap: 0.5rem;
      align-items: center;
      flex-wrap: wrap;
    }
    .line-panel p {
      margin: 0;
      flex: 1 1 20rem;
    }
    .bar {
      position: absolute;
      height: ${LANE_H - 8}px;
      box-sizing: border-box;
      display: flex;
      align-items: center;
      gap: 0.3rem;
      padding: 0 ${HANDLE_W + 6}px;
      border: 1px solid var(--sl-color-violet-400);
      border-radius: var(--sl-border-radius-medium);
      background: var(--sl-color-violet-100);
      font-size: var(--sl-font-size-x-small);
      white-space: nowrap;
      overflow: hidden;
      cursor: pointer;
    }
    .bar[data-kind="audio"] {
      border-color: var(--sl-color-emerald-500);
      background: var(--sl-color-emerald-100);
    }
    .bar.problem {
      border-color: var(--sl-color-danger-600);
    }
    .bar.selected {
      box-shadow: 0 0 0 3px var(--sl-color-primary-400);
    }
    .bar .name {
      overflow: hidden;
      text-overflow: ellipsis;
    }
    .bar-handle {
      all: unset;
      position: absolute;
      z-index: 1;
      width: ${HANDLE_W}px;
      height: ${LANE_H - 8}px;
      box-sizing: border-box;
      border-radius: var(--sl-border-radius-medium);
      background: var(--sl-color-violet-600);
      cursor: grab;
      touch-action: none;
    }
    .bar-handle.end {
      background: var(--sl-color-neutral-700);
    }
    .bar-handle.add {
      background: white;
      border: 2px dashed var(--sl-color-neutral-500);
      border-radius: 50%;
      width: ${LANE_H - 12}px;
      height: ${LANE_H - 12}px;
      margin-top: 2px;
    }
    .bar-handle.selected,
    .bar-handle:focus-visible {
      box-shadow: 0 0 0 3px var(--sl-color-warning-500);
    }
    .bar-handle.dragging {
      z-index: 4;
      opacity: 0.8;
      cursor: grabbing;
    }
    .announce {
      position: absolute;
      width: 1px;
      height: 1px;
      overflow: hidden;
    }
  `;

  @state() private zoom = 1;
  @state() private line: Line | null = null;
  @state() private dropTarget: string | null = null;
  @state() private confirmDelete: string | null = null;
  @state() private announcement = "";
  /** The end handle picked with a click, for Delete. */
  @state() private endPicked: { track: string; step: string } | null = null;
  @state() private barDrag: { track: string; handle: BarHandle; x: number; y: number; dx: number; dy: number; moved: boolean } | null = null;
  #drag: { from: string; outcome: string; x: number; y: number; moved: boolean } | null = null;
  #shownSelection: string | null = null;

  get #project(): Project | null {
    return projectEditor.project;
  }

  #positions(project: Project) {
    const layout = layoutSteps(project);
    let rowHeight = HEAD;
    for (const step of project.flow.nodes) rowHeight = Math.max(rowHeight, HEAD + outcomesOf(step).length * EXIT_H);
    rowHeight += GAP;
    const pos = new Map<string, { x: number; y: number; h: number }>();
    for (const step of project.flow.nodes) {
      const place = layout.get(step.id)!;
      pos.set(step.id, { x: 16 + place.column * COLUMN, y: 24 + place.row * rowHeight, h: HEAD + outcomesOf(step).length * EXIT_H });
    }
    return pos;
  }

  #laidOut: { project: Project; layout: GraphLayout } | null = null;

  /**
   * Where everything goes: the steps, the background bars in lanes under them, and the size of
   * it all. Kept for the project it was made for, so hovering during a drag doesn't lay out a
   * big graph again on every move.
   */
  #layout(project: Project) {
    if (this.#laidOut?.project !== project) this.#laidOut = { project, layout: this.#measure(project) };
    return this.#laidOut.layout;
  }

  #measure(project: Project): GraphLayout {
    const pos = this.#positions(project);
    const places = [...pos.values()];
    const stepsBottom = Math.max(0, ...places.map((p) => p.y + p.h));
    const bars = backgroundBars(project, pos, NODE_W, stepsBottom + 28);
    const width = Math.max(...places.map((p) => p.x + NODE_W), ...bars.map((b) => b.x + b.width + LANE_H)) + 48;
    const height = (bars.length ? Math.max(...bars.map((b) => b.y + LANE_H)) : stepsBottom) + 32;
    const route = videoRoute(project);
    const routeEdges = new Set(route.edges.map((e) => `${e.from}\u0000${e.outcome}`));
    const inVideo = new Set(route.steps.map((s) => s.id));
    return { pos, bars, width, height, labels: stepLabels(project.flow.nodes), routeEdges, inVideo };
  }

  /** Zooms so every step shows at once. */
  fitAll(): void {
    const project = this.#project;
    if (!project) return;
    const { width, height } = this.#layout(project);
    const box = this.getBoundingClientRect();
    this.zoom = Math.max(0.2, Math.min(1.5, box.width / width, (box.height - 40) / height));
  }

  #startDrag(event: PointerEvent, from: string, outcome: string): void {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
    this.#drag = { from, outcome, x: event.clientX, y: event.clientY, moved: false };
    projectEditor.gesture = true;
  }

  #stepAt(x: number, y: number): string | null {
    for (const element of this.renderRoot instanceof ShadowRoot ? this.renderRoot.elementsFromPoint(x, y) : []) {
      const id = (element as HTMLElement).closest?.(".node")?.getAttribute("data-step");
      if (id) return id;
    }
    return null;
  }

  #moveDrag(event: PointerEvent): void {
    if (this.barDrag) {
      this.#moveBarDrag(event);
      return;
    }
    const drag = this.#drag;
    if (!drag) return;
    if (Math.hypot(event.clientX - drag.x, event.clientY - drag.y) >= DRAG_START) drag.moved = true;
    if (drag.moved) this.dropTarget = this.#stepAt(event.clientX, event.clientY);
  }

  #endDrag(event: PointerEvent): void {
    if (this.barDrag) {
      this.#endBarDrag(event);
      return;
    }
    const drag = this.#drag;
    if (!drag) return;
    this.#drag = null;
    projectEditor.gesture = false;
    const target = drag.moved ? this.#stepAt(event.clientX, event.clientY) : null;
    this.dropTarget = null;
    if (target && target !== drag.from) {
      projectEditor.apply({ op: "connect", from: drag.from, outcome: drag.outcome, to: target });
      return;
    }
    // A click or a short drag asks what to add at that exit.
    this.#emitAdd({ after: drag.from, outcome: drag.outcome, x: event.clientX, y: event.clientY });
  }

  // --- background bars ------------------------------------------------------------------------

  #startBarDrag(event: PointerEvent, track: string, handle: BarHandle): void {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
    this.barDrag = { track, handle, x: event.clientX, y: event.clientY, dx: 0, dy: 0, moved: false };
    projectEditor.gesture = true;
  }

  #moveBarDrag(event: PointerEvent): void {
    const drag = this.barDrag!;
    const moved = drag.moved || Math.hypot(event.clientX - drag.x, event.clientY - drag.y) >= DRAG_START;
    if (!moved) return;
    this.barDrag = { ...drag, moved, dx: (event.clientX - drag.x) / this.zoom, dy: (event.clientY - drag.y) / this.zoom };
    this.dropTarget = this.#stepAt(event.clientX, event.clientY);
  }

  #endBarDrag(event: PointerEvent): void {
    const drag = this.barDrag!;
    this.barDrag = null;
    this.dropTarget = null;
    projectEditor.gesture = false;
    const track = this.#project?.soundtracks.find((s) => s.id === drag.track);
    if (!track) return;
    this.#pickBar(track.id, drag.handle.kind === "end" && !drag.moved ? drag.handle.step! : null);
    if (!drag.moved) return;
    const changed = droppedHandle(track, drag.handle, this.#stepAt(event.clientX, event.clientY));
    if (changed) projectEditor.apply({ op: "put-soundtrack", soundtrack: changed });
  }

  /** Selects a background track (and one of its ends, for Delete). */
  #pickBar(track: string, end: string | null): void {
    this.line = null;
    projectEditor.selectSoundtrack(track);
    this.endPicked = end ? { track, step: end } : null;
    this.focus();
  }

  #bar(project: Project, bar: BarPlace, labels: Map<string, string>, problems: Set<string | undefined>) {
    const { track } = bar;
    const name = backgroundName(project, track);
    const kind = assetById(project, track.asset)?.kind ?? "audio";
    const heading =
      kind === "image" ? t("Show an image behind multiple steps.") : kind === "video" ? t("Play a video across multiple steps.") : t("Play music or other audio across multiple steps.");
    const selected = projectEditor.selectedSoundtrack === track.id;
    const drag = this.barDrag?.track === track.id ? this.barDrag : null;
    const help = (handle: BarHandle) =>
      handle.kind === "start"
        ? t("Drag to another step to start there")
        : handle.kind === "end"
          ? t("Drag to another step to end there instead, or drag away to remove this end")
          : t("Drag to a step to also end there");
    return html`<div
        class="bar ${selected ? "selected" : ""} ${problems.has(track.id) ? "problem" : ""}"
        data-soundtrack=${track.id}
        data-kind=${kind}
        style="left:${bar.x}px;top:${bar.y}px;width:${bar.width}px"
        role="button"
        tabindex="-1"
        aria-label=${name}
        title=${heading}
        @click=${() => this.#pickBar(track.id, null)}
        @dblclick=${() => this.dispatchEvent(new CustomEvent("open-sheet", { detail: { id: track.id }, bubbles: true, composed: true }))}
      >
        <sl-icon name=${kind === "image" ? "image" : kind === "video" ? "film" : "music-note-beamed"}></sl-icon>
        <span class="name">${name}</span>
      </div>
      ${bar.handles.map((handle) => {
        const dragging = drag?.moved && drag.handle.kind === handle.kind && drag.handle.step === handle.step;
        const picked = selected && handle.kind === "end" && this.endPicked?.track === track.id && this.endPicked.step === handle.step;
        const where = handle.step ? ` (${labels.get(handle.step) ?? ""})` : "";
        return html`<button
          class="bar-handle ${handle.kind} ${picked ? "selected" : ""} ${dragging ? "dragging" : ""}"
          data-soundtrack=${track.id}
          data-handle=${handle.kind}
          data-step=${handle.step ?? ""}
          style="left:${handle.x}px;top:${bar.y}px;${dragging ? `transform:translate(${drag!.dx}px,${drag!.dy}px)` : ""}"
          title=${help(handle)}
          aria-label=${`${name}${where}: ${help(handle)}`}
          @pointerdown=${(e: PointerEvent) => this.#startBarDrag(e, track.id, handle)}
          @click=${(e: Event) => e.stopPropagation()}
        ></button>`;
      })}`;
  }

  #emitAdd(at: AddAt): void {
    this.dispatchEvent(new CustomEvent<AddAt>("add-at", { detail: at, bubbles: true, composed: true }));
  }

  #openSheet(id: string): void {
    projectEditor.select(id);
    this.dispatchEvent(new CustomEvent("open-sheet", { detail: { id }, bubbles: true, composed: true }));
  }

  #move(step: AnyStep, later: boolean, labels: Map<string, string>): void {
    if (!projectEditor.apply({ op: "move-step", node: step.id, later })) return;
    const project = this.#project!;
    const moved = labels.get(step.id) ?? "";
    if (later) {
      const before = project.flow.nodes.find((other) => exitOf(other, routeExit(project, other) ?? "") === step.id);
      this.announcement = t("Moved {moved} after {next}.", [moved, before ? (labels.get(before.id) ?? "") : ""]);
    } else {
      const next = stepById(project, exitOf(step, routeExit(project, step) ?? "next"));
      this.announcement = t("Moved {moved} before {next}.", [moved, next ? (labels.get(next.id) ?? "") : ""]);
    }
  }

  #menu(step: AnyStep, labels: Map<string, string>, event: Event) {
    const project = this.#project!;
    const can = canMoveStep(project, step.id);
    const name = labels.get(step.id) ?? "";
    this.dispatchEvent(
      new CustomEvent("step-menu", {
        detail: {
          title: t("More for {name}", [name]),
          x: (event as MouseEvent).clientX,
          y: (event as MouseEvent).clientY,
          entries: [
            { label: t("Preview"), run: () => this.dispatchEvent(new CustomEvent("preview-step", { detail: { id: step.id }, bubbles: true, composed: true })) },
            { label: t("Settings"), run: () => this.#openSheet(step.id) },
            { label: t("Move earlier"), disabled: !can.earlier, run: () => this.#move(step, false, labels) },
            { label: t("Move later"), disabled: !can.later, run: () => this.#move(step, true, labels) },
            { label: t("Delete"), run: () => (this.confirmDelete = step.id) },
          ],
        },
        bubbles: true,
        composed: true,
      }),
    );
  }

  #lineText(project: Project, line: Line, labels: Map<string, string>): string {
    const from = stepById(project, line.from)!;
    const fromName = labels.get(line.from) ?? "";
    const route = videoRoute(project);
    if (!route.steps.some((s) => s.id === line.from)) return t("“{from}” isn't in the video yet. This takes effect once it is.", [fromName]);
    const connected = outcomesOf(from).filter((o) => exitOf(from, o) !== undefined);
    if (connected.length === 1) return t("This is the only path from “{from}”, so the video follows it.", [fromName]);
    if (routeExit(project, from) === line.outcome) return t("The video follows this path from “{from}”. To change that, select another line and choose Use in the video.", [fromName]);
    return t("The video follows a different path from “{from}”.", [fromName]);
  }

  #removeLine(): void {
    const line = this.line;
    if (!line) return;
    this.line = null;
    projectEditor.apply({ op: "connect", from: line.from, outcome: line.outcome, to: null });
  }

  readonly #onKey = (event: KeyboardEvent) => {
    if (event.key !== "Delete" && event.key !== "Backspace") return;
    const track = this.#project?.soundtracks.find((s) => s.id === projectEditor.selectedSoundtrack);
    if (this.line) {
      event.preventDefault();
      this.#removeLine();
    } else if (track) {
      // A picked end goes first; with none picked, the whole track.
      event.preventDefault();
      const end = this.endPicked?.track === track.id ? this.endPicked.step : null;
      this.endPicked = null;
      if (end) projectEditor.apply({ op: "put-soundtrack", soundtrack: withoutEnd(track, end) });
      else projectEditor.apply({ op: "remove-soundtrack", soundtrack: track.id });
    }
  };

  /** A step or track selected elsewhere (a problem, the sheet) is scrolled into view. */
  protected override updated(): void {
    const selection = projectEditor.selectedNode ?? projectEditor.selectedSoundtrack;
    if (selection === this.#shownSelection) return;
    this.#shownSelection = selection;
    this.renderRoot.querySelector(".node.selected, .bar.selected")?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }

  override connectedCallback(): void {
    super.connectedCallback();
    this.addEventListener("keydown", this.#onKey);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.removeEventListener("keydown", this.#onKey);
  }

  override render() {
    const project = this.#project;
    if (!project) return nothing;
    const { pos, bars, width, height, labels, routeEdges, inVideo } = this.#layout(project);
    const problems = new Set(projectEditor.issues.map((p) => p.ref).filter(Boolean));
    const selected = projectEditor.selectedNode;
    const playing = projectEditor.nowPlaying?.node;
    const both = project.output.mode === "both";
    const lines: { line: Line; d: string; mid: { x: number; y: number } }[] = [];
    for (const step of project.flow.nodes) {
      const from = pos.get(step.id)!;
      outcomesOf(step).forEach((outcome, i) => {
        const to = exitOf(step, outcome);
        const target = to === undefined ? undefined : pos.get(to);
        if (!target || to === undefined) return;
        const x1 = from.x + NODE_W;
        const y1 = from.y + HEAD + i * EXIT_H + EXIT_H / 2;
        const x2 = target.x;
        const y2 = target.y + HEAD / 2;
        const bend = Math.max(40, Math.abs(x2 - x1) / 2);
        lines.push({ line: { from: step.id, outcome, to }, d: `M${x1},${y1} C${x1 + bend},${y1} ${x2 - bend},${y2} ${x2},${y2}`, mid: { x: (x1 + x2) / 2, y: (y1 + y2) / 2 } });
      });
    }
    const isSelectedLine = (l: Line) => this.line?.from === l.from && this.line.outcome === l.outcome;
    const confirming = this.confirmDelete ? stepById(project, this.confirmDelete) : undefined;
    return html`
      <div class="tools">
        <h2>${t("Steps and how they connect")}</h2>
        <sl-icon-button name="zoom-out" label=${t("Zoom out")} @click=${() => (this.zoom = Math.max(0.2, this.zoom / 1.25))}></sl-icon-button>
        <sl-icon-button name="zoom-in" label=${t("Zoom in")} @click=${() => (this.zoom = Math.min(2, this.zoom * 1.25))}></sl-icon-button>
        <sl-button size="small" @click=${() => this.fitAll()}>${t("Fit all steps")}</sl-button>
      </div>
      <div class="canvas" style="width:${width}px;height:${height}px;transform:scale(${this.zoom})" @pointermove=${(e: PointerEvent) => this.#moveDrag(e)} @pointerup=${(e: PointerEvent) => this.#endDrag(e)}>
        <svg width=${width} height=${height}>
          ${lines.map(
            ({ line, d }) =>
              svg`<path class="line ${both && routeEdges.has(`${line.from}\u0000${line.outcome}`) ? "route" : ""} ${isSelectedLine(line) ? "selected" : ""}" d=${d}
                @click=${() => {
                  this.line = line;
                  if (projectEditor.selectedSoundtrack) projectEditor.selectSoundtrack(null);
                  this.focus();
                }}><title>${outcomeLabel(stepById(project, line.from), line.outcome)}</title></path>`,
          )}
        </svg>
        ${lines.map(
          ({ line, mid }) => html`<sl-icon-button
            class="between"
            style="left:${mid.x - 12}px;top:${mid.y - 12}px"
            name="plus-circle"
            label=${t("Add a step between {between} and {further}", [labels.get(line.from) ?? "", labels.get(line.to) ?? ""])}
            @click=${(e: MouseEvent) => this.#emitAdd({ after: line.from, outcome: line.outcome, x: e.clientX, y: e.clientY })}
          ></sl-icon-button>`,
        )}
        ${project.flow.nodes.map((step) => {
          const p = pos.get(step.id)!;
          const marks: string[] = [];
          if (step.id === project.flow.start) marks.push(t("(first step)"));
          if (inVideo.has(step.id) && project.output.mode !== "dynamic") marks.push(t("(in the video)"));
          if (isScene(step) && step.changedMedia?.length) marks.push(t("(media changed)"));
          if (problems.has(step.id)) marks.push(t("(has a problem)"));
          return html`<div
            class="node ${selected === step.id ? "selected" : ""} ${this.dropTarget === step.id ? "target" : ""}"
            data-step=${step.id}
            data-type=${step.type}
            style="left:${p.x}px;top:${p.y}px"
            role="button"
            tabindex="0"
            aria-label=${`${labels.get(step.id)} ${marks.join(" ")}`}
            @click=${() => projectEditor.select(step.id)}
            @dblclick=${() => this.#openSheet(step.id)}
            @keydown=${(e: KeyboardEvent) => e.key === "Enter" && e.target === e.currentTarget && this.#openSheet(step.id)}
          >
            <div class="badges">
              ${step.id === project.flow.start ? html`<span class="badge">${t("Start")}</span>` : nothing}
              ${both && inVideo.has(step.id) ? html`<span class="badge video">${t("Video")}</span>` : nothing}
              ${playing === step.id ? html`<span class="badge playing">${t("Playing in the preview")}</span>` : nothing}
            </div>
            <div class="head">
              <sl-icon name=${typeIcon(step)}></sl-icon>
              <span class="label">${labels.get(step.id)}</span>
              <sl-icon-button name="three-dots" label=${t("More for {name}", [labels.get(step.id) ?? ""])} title=${t("Settings, preview, move or delete")} @click=${(e: Event) => {
                e.stopPropagation();
                this.#menu(step, labels, e);
              }}></sl-icon-button>
            </div>
            <div class="summary">${isScene(step) ? sceneSummary(project, step) : ""}</div>
            <div class="marks">${marks.join(" ")}</div>
            ${outcomesOf(step).map((outcome) => {
              const connected = exitOf(step, outcome) !== undefined;
              const label = exitLabel(step, outcome);
              const help = connected
                ? label
                : step.type === "branch" && outcome !== "else"
                  ? t("Not connected, so it follows “Otherwise”. Click to add a step, or drag to a step to connect.")
                  : t("Click to add a step, or drag to a step to connect");
              return html`<button class="exit ${connected ? "connected" : ""}" data-outcome=${outcome} title=${help} aria-label=${`${label}: ${help}`} @pointerdown=${(e: PointerEvent) => this.#startDrag(e, step.id, outcome)} @click=${(e: Event) => e.stopPropagation()}>
                <span>${label}</span><span class="dot"></span>
              </button>`;
            })}
          </div>`;
        })}
        ${bars.map((bar) => this.#bar(project, bar, labels, problems))}
      </div>
      ${this.line && stepById(project, this.line.from)
        ? html`<div class="line-panel" tabindex="-1">
            <p>${both ? this.#lineText(project, this.line, labels) : outcomeLabel(stepById(project, this.line.from), this.line.outcome)}</p>
            ${both
              ? html`<sl-button size="small" @click=${() => projectEditor.apply({ op: "set-route", node: this.line!.from, outcome: this.line!.outcome })}>${t("Use in the video")}</sl-button>`
              : nothing}
            <sl-button size="small" variant="danger" outline @click=${() => this.#removeLine()}>${t("Remove this line")}</sl-button>
          </div>`
        : nothing}
      <div class="announce" role="status" aria-live="polite">${this.announcement}</div>
      ${confirming
        ? html`<sl-dialog label=${t("Delete this step?")} open @sl-request-close=${(e: Event) => e.target === e.currentTarget && (this.confirmDelete = null)}>
            <p>${t("“{removeName}” and everything in it will be deleted. The steps around it are reconnected where possible. Undo ({shortcut(\"z\")}) brings it back.", [labels.get(confirming.id) ?? "", shortcut("z")])}</p>
            <sl-button slot="footer" @click=${() => (this.confirmDelete = null)}>${t("Cancel")}</sl-button>
            <sl-button slot="footer" variant="danger" @click=${() => {
              projectEditor.apply({ op: "remove-node", node: confirming.id });
              this.confirmDelete = null;
            }}>${t("Delete")}</sl-button>
          </sl-dialog>`
        : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-step-graph": StepGraph;
  }
}
