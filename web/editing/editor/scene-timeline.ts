// "Timeline for {scene}": the scene's video and audio tracks with their items,
// the playhead and markers, dragging with snapping, the transport, and the
// Edit, Add and More tools. Every change is one operation through the store.
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/icon-button/icon-button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import { LitElement, css, html, nothing, svg } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { guard } from "lit/directives/guard.js";
import { Tracking } from "../../base/reactive";
import { t } from "../../i18n/index";
import { projectEditor } from "../project-editor";
import type { EditOperation } from "../project/edits/apply";
import { assetById, itemEnd, sceneById, sceneLength, snapToFrame, sourceEnd, speedOf } from "../project/items";
import { newId, US, type Item, type Project, type SceneStep, type Track } from "../project/model";
import { shortcut } from "../../speech/script/script-editor";
import { projectCaptionTracks, sceneCaptionTracks } from "./caption-dialogs";
import "./item-panels";
import { pickMedia } from "./media-picker";
import type { MenuAt, MenuEntry } from "./popup-menu";
import "./popup-menu";
import { textPresets, titleFromPreset } from "./text-presets";
import { copyItem, heldFrame, pasteItem, placeOnFreeTrack, type CopiedItem } from "./timeline-helpers";
import { edgeOp, itemEdges, moveOp, snapTime, type SnapContext } from "./timeline-drag";
import { stepPreview } from "./preview-panel";
import { formatTime } from "./time-text";
import { showsVolume, volumeLine } from "./volume-points";
import { previewStore } from "../previews/preview-store";
import "../previews/preview-strip";

const HEAD_W = 176;
const ROW_H = 46;
const EDGE_PX = 7;
const DRAG_START = 4;
export const LOCKED_ITEM = "That item is on a locked track. Unlock the track to change it.";

interface Drag {
  item: Item;
  track: Track;
  part: "middle" | "start" | "end";
  x: number;
  y: number;
  moved: boolean;
  preview: number;
}

const trackLabel = (scene: SceneStep, track: Track): string => {
  const video = scene.timeline.video.includes(track);
  const n = (video ? scene.timeline.video : scene.timeline.audio).indexOf(track) + 1;
  return video ? t("Video track {n}", [n]) : t("Audio track {n}", [n]);
};

@customElement("velmora-scene-timeline")
export class SceneTimeline extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: 0.4rem;
      padding: 0 0.5rem;
      outline: none;
    }
    .toolbar {
      display: flex;
      flex-wrap: wrap;
      gap: 0.25rem;
      align-items: center;
    }
    .toolbar .sep {
      width: 1px;
      height: 1.4rem;
      background: var(--sl-color-neutral-300);
      margin: 0 0.2rem;
    }
    .time {
      font-variant-numeric: tabular-nums;
      min-width: 6rem;
    }
    .scroller {
      position: relative;
      /* The sticky track heads and the playhead stay under the sheet's sticky header. */
      isolation: isolate;
      overflow-x: auto;
      overflow-y: hidden;
      border: 1px solid var(--sl-color-neutral-200);
      border-radius: var(--sl-border-radius-medium);
      user-select: none;
    }
    .ruler,
    .row {
      display: flex;
    }
    .ruler .head,
    .row .head {
      position: sticky;
      left: 0;
      z-index: 2;
      flex: 0 0 ${HEAD_W}px;
      width: ${HEAD_W}px;
      box-sizing: border-box;
      background: var(--sl-color-neutral-50);
      border-right: 1px solid var(--sl-color-neutral-200);
      display: flex;
      align-items: center;
      gap: 0.1rem;
      padding: 0 0.25rem;
      font-size: var(--sl-font-size-x-small);
    }
    .row .head .name {
      flex: 1;
      overflow: hidden;
      white-space: nowrap;
      text-overflow: ellipsis;
    }
    .ruler .lane {
      height: 22px;
      background: var(--sl-color-neutral-100);
      cursor: col-resize;
    }
    .lane {
      position: relative;
      flex: 0 0 auto;
    }
    .row .lane {
      height: ${ROW_H}px;
      border-bottom: 1px solid var(--sl-color-neutral-200);
    }
    .row.locked .lane {
      background: repeating-linear-gradient(45deg, transparent 0 8px, var(--sl-color-neutral-100) 8px 16px);
    }
    .tick {
      position: absolute;
      top: 0;
      font-size: 10px;
      color: var(--sl-color-neutral-600);
      border-left: 1px solid var(--sl-color-neutral-400);
      padding-left: 2px;
      height: 100%;
    }
    .marker {
      position: absolute;
      top: 0;
      width: 10px;
      height: 12px;
      margin-left: -5px;
      background: var(--sl-color-warning-500);
      clip-path: polygon(0 0, 100% 0, 50% 100%);
      cursor: pointer;
      border: 0;
      padding: 0;
    }
    .empty {
      position: absolute;
      left: 0.5rem;
      top: 0.8rem;
      font-size: var(--sl-font-size-x-small);
      color: var(--sl-color-neutral-500);
      pointer-events: none;
      white-space: nowrap;
    }
    .item {
      position: absolute;
      top: 3px;
      height: ${ROW_H - 8}px;
      box-sizing: border-box;
      border-radius: 5px;
      border: 1px solid rgb(0 0 0 / 0.25);
      overflow: hidden;
      font-size: 11px;
      line-height: 1.2;
      padding: 2px 6px;
      cursor: grab;
      white-space: nowrap;
      color: #111;
    }
    .item.clip {
      background: #bfdbfe;
    }
    .item.image {
      background: #ddd6fe;
    }
    .item.title {
      background: #fde68a;
    }
    .item.sound {
      background: #bbf7d0;
    }
    .item.selected {
      outline: 3px solid var(--sl-color-primary-600);
      z-index: 1;
    }
    /* A dragged item moves on its own layer, so the tracks under it aren't painted again. */
    .item.dragging {
      will-change: transform;
    }
    .item .sub {
      color: #374151;
    }
    .item .label {
      position: relative;
      width: fit-content;
      max-width: 100%;
      overflow: hidden;
      text-overflow: ellipsis;
      padding: 0 3px;
      border-radius: 3px;
      /* Readable over the thumbnails. */
      background: rgb(255 255 255 / 0.75);
    }
    .item svg.volume {
      position: absolute;
      left: 0;
      top: 0;
      pointer-events: none;
      overflow: visible;
    }
    .item svg.volume polyline {
      fill: none;
      stroke: #b45309;
      stroke-width: 2;
    }
    .item svg.volume circle {
      fill: #fff;
      stroke: #b45309;
      stroke-width: 2;
    }
    .gap {
      position: absolute;
      top: 3px;
      height: ${ROW_H - 8}px;
      background: rgb(234 88 12 / 0.25);
      border: 1px dashed rgb(234 88 12);
      box-sizing: border-box;
      pointer-events: none;
    }
    .playhead {
      position: absolute;
      top: 0;
      bottom: 0;
      left: 0;
      width: 2px;
      margin-left: -1px;
      /* Its own layer, moved without painting the tracks under it again. */
      will-change: transform;
      background: var(--sl-color-danger-600);
      z-index: 3;
      pointer-events: none;
    }
    .note {
      background: var(--sl-color-primary-50);
      border: 1px solid var(--sl-color-primary-200);
      border-radius: var(--sl-border-radius-medium);
      padding: 0.4rem 0.6rem;
      display: flex;
      gap: 0.5rem;
      align-items: center;
    }
    .refusal {
      color: var(--sl-color-danger-700);
      margin: 0;
    }
    .presets {
      display: grid;
      grid-template-columns: repeat(2, 1fr);
      gap: 0.5rem;
    }
  `;

  @property() sceneId = "";
  @state() private zoom = 100;
  @state() private gap: { track: string; at: number; from: number; to: number } | null = null;
  @state() private menu: MenuAt | null = null;
  @state() private choosingText = false;
  @state() private captionDialog: "text" | "burned" | null = null;
  @state() private holding: { item: string; seconds: number } | null = null;
  @state() private splitNote: { at: number; second: string; id: string } | null = null;
  @state() private refusal = "";
  @state() private playing = false;
  @state() private drag: Drag | null = null;
  /**
   * The stretch of the lanes, in pixels, whose items are in the page: what the scroller shows
   * and one view's width either side. A busy scene keeps only the few items near the view, so
   * zooming, scrubbing and dragging lay out and paint those and not hundreds.
   */
  @state() private drawn = { from: -Infinity, to: Infinity };
  #resize: ResizeObserver | undefined;
  #frame = 0;
  #lastTick = 0;

  get #project(): Project | null {
    return projectEditor.project;
  }
  get #scene(): SceneStep | undefined {
    const project = this.#project;
    return project ? sceneById(project, this.sceneId) : undefined;
  }
  get #pxPerUs(): number {
    return this.zoom / US;
  }
  get #fps(): number {
    return this.#project?.settings.fps ?? 30;
  }
  get #frameUs(): number {
    return US / this.#fps;
  }

  override connectedCallback(): void {
    super.connectedCallback();
    this.tabIndex = 0;
    this.addEventListener("keydown", this.#onKey);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#resize?.disconnect();
    this.#resize = undefined;
    this.removeEventListener("keydown", this.#onKey);
    this.#stop();
  }

  protected override updated(): void {
    const scroller = this.renderRoot.querySelector<HTMLElement>(".scroller");
    if (!scroller || this.#resize || typeof ResizeObserver === "undefined") return;
    this.#resize = new ResizeObserver(() => this.#viewed(scroller, true));
    this.#resize.observe(scroller);
  }

  /** Follows the scroller's view; the items drawn change only when it nears the edge of what is drawn. */
  #viewed(scroller: HTMLElement, resized = false): void {
    const view = { left: scroller.scrollLeft, width: scroller.clientWidth };
    const { from, to } = this.drawn;
    if (!resized && view.left - from >= view.width / 2 && to - (view.left + view.width) >= view.width / 2) return;
    this.drawn = { from: view.left - view.width, to: view.left + 2 * view.width };
  }

  /** Whether an item lies in the drawn stretch; the picked and the dragged item always do. */
  #drawnItem(item: Item, start: number, end: number): boolean {
    if (item.id === projectEditor.selectedItem || item.id === this.drag?.item.id) return true;
    const px = this.#pxPerUs;
    return end * px >= this.drawn.from && start * px <= this.drawn.to;
  }

  // --- small helpers ----------------------------------------------------------------------------

  #apply(op: EditOperation): boolean {
    const ok = projectEditor.apply(op);
    this.refusal = ok ? "" : (projectEditor.error ?? "");
    return ok;
  }

  #selected(): { track: Track; item: Item } | undefined {
    const scene = this.#scene;
    const id = projectEditor.selectedItem;
    if (!scene || !id) return undefined;
    for (const track of [...scene.timeline.video, ...scene.timeline.audio]) {
      const item = track.items.find((i) => i.id === id);
      if (item) return { track, item };
    }
    return undefined;
  }

  #setPlayhead(time: number): void {
    const scene = this.#scene;
    const end = scene ? sceneLength(scene) : 0;
    projectEditor.playhead = Math.min(Math.max(0, snapToFrame(time, this.#fps)), Math.max(0, end));
  }

  #under(at: number, videoOnly = false): { track: Track; item: Item }[] {
    const scene = this.#scene;
    if (!scene) return [];
    const tracks = videoOnly ? scene.timeline.video : [...scene.timeline.video, ...scene.timeline.audio];
    const out: { track: Track; item: Item }[] = [];
    for (const track of tracks) {
      if (track.locked) continue;
      for (const item of track.items) if (item.start < at && itemEnd(item) > at) out.push({ track, item });
    }
    return out;
  }

  #refuseLocked(track: Track): boolean {
    if (!track.locked) return false;
    this.refusal = t(LOCKED_ITEM);
    projectEditor.error = this.refusal;
    return true;
  }

  // --- tools -----------------------------------------------------------------------------------

  split(): void {
    const scene = this.#scene;
    if (!scene) return;
    const at = projectEditor.playhead;
    const selected = this.#selected();
    if (selected && selected.item.start < at && itemEnd(selected.item) > at) {
      if (this.#refuseLocked(selected.track)) return;
      this.#apply({ op: "split", item: selected.item.id, at });
      return;
    }
    const under = this.#under(at);
    if (under.length === 1) this.#apply({ op: "split", item: under[0]!.item.id, at });
    else this.#apply({ op: "split-all", scene: scene.id, at });
  }

  #delete(ripple: boolean): void {
    const selected = this.#selected();
    if (!selected) {
      if (this.gap) this.#closeGap();
      return;
    }
    if (this.#refuseLocked(selected.track)) return;
    if (this.#apply({ op: "remove", items: [selected.item.id], ripple })) projectEditor.select(this.sceneId);
  }

  freeze(): void {
    const scene = this.#scene;
    const project = this.#project;
    if (!scene || !project) return;
    const at = projectEditor.playhead;
    const selected = this.#selected();
    const onIt = (s: { item: Item } | undefined) => s && s.item.kind === "clip" && s.item.start <= at && itemEnd(s.item) >= at;
    const found = onIt(selected) ? selected! : this.#under(at, true).find((u) => u.item.kind === "clip") ?? [...scene.timeline.video].filter((tr) => !tr.locked).flatMap((track) => track.items.filter((i) => i.kind === "clip" && itemEnd(i) === at).map((item) => ({ track, item })))[0];
    if (!found) {
      this.refusal = t("Put the playhead over a clip to freeze its frame.");
      return;
    }
    if (this.#refuseLocked(found.track)) return;
    const asset = assetById(project, found.item.asset);
    const last = asset?.duration !== undefined ? Math.max(0, asset.duration - Math.round(this.#frameUs)) : undefined;
    // At the clip's very end the frame shown is the one before it ends.
    const time = Math.min(at, itemEnd(found.item) - Math.round(this.#frameUs));
    const held = heldFrame(found.item, time, newId(), last !== undefined ? { last } : {});
    held.start = at;
    const parts: EditOperation[] = [];
    if (at > found.item.start && at < itemEnd(found.item)) parts.push({ op: "split", item: found.item.id, at });
    parts.push({ op: "place", track: found.track.id, item: held, ripple: true });
    if (this.#apply({ op: "batch", edits: parts })) {
      projectEditor.select(this.sceneId, held.id);
      this.holding = { item: held.id, seconds: held.duration / US };
    }
  }

  #hold(seconds: number): void {
    const holding = this.holding;
    if (!holding) return;
    const found = this.#selected();
    const item = found?.item.id === holding.item ? found.item : undefined;
    this.holding = null;
    if (!item) return;
    this.#apply({ op: "trim", item: item.id, edge: "end", to: item.start + Math.max(Math.round(this.#frameUs), Math.round(seconds * US)), ripple: true });
  }

  #closeGap(): void {
    const gap = this.gap;
    if (!gap) return;
    if (this.#apply({ op: "close-gap", track: gap.track, at: gap.at })) this.gap = null;
  }

  #copy(): CopiedItem | undefined {
    const selected = this.#selected();
    const project = this.#project;
    const scene = this.#scene;
    if (!selected || !project || !scene) return undefined;
    const copied = copyItem(project, scene, selected.item);
    projectEditor.clipboard = copied;
    return copied;
  }

  #paste(at: number, copied = projectEditor.clipboard as CopiedItem | null): void {
    const project = this.#project;
    const scene = this.#scene;
    if (!project || !scene || !copied || typeof copied !== "object" || !("item" in copied)) return;
    const op = pasteItem(project, scene, copied, at);
    if (this.#apply(op)) {
      const placed = (op["edits"] as EditOperation[]).find((e) => e.op === "place");
      if (placed) projectEditor.select(this.sceneId, (placed["item"] as Item).id);
    }
  }

  #marker(): void {
    const scene = this.#scene;
    if (!scene) return;
    const at = projectEditor.playhead;
    if (scene.timeline.markers.some((m) => Math.abs(m.at - at) < this.#frameUs / 2)) return;
    let n = scene.timeline.markers.length + 1;
    while (scene.timeline.markers.some((m) => m.name === t("Marker {n}", [n]))) n++;
    this.#apply({ op: "put-marker", scene: scene.id, marker: { id: newId(), at, name: t("Marker {n}", [n]) } });
  }

  #splitScene(): void {
    const scene = this.#scene;
    const project = this.#project;
    if (!scene || !project) return;
    const at = projectEditor.playhead;
    const index = project.flow.nodes.indexOf(scene);
    if (!this.#apply({ op: "split-scene", scene: scene.id, at })) return;
    const second = projectEditor.project!.flow.nodes[index + 1];
    if (second) this.splitNote = { at, second: second.name ?? "", id: second.id };
  }

  async #addMedia(): Promise<void> {
    const picked = await pickMedia({ title: t("Add to this scene"), kinds: ["video", "audio", "image"] }, this.#project);
    if (!picked) return;
    const asset = await projectEditor.assetFor(picked.path);
    const scene = this.#scene;
    if (!asset || !scene) return;
    const at = projectEditor.playhead;
    const base = { id: newId(), start: at, asset: asset.id };
    const item: Item =
      asset.kind === "image"
        ? { ...base, kind: "image", duration: 5 * US }
        : asset.kind === "audio"
          ? { ...base, kind: "sound", duration: asset.duration || 5 * US, sourceIn: 0 }
          : { ...base, kind: "clip", duration: asset.duration || 5 * US, sourceIn: 0 };
    if (this.#apply({ op: "batch", edits: placeOnFreeTrack(scene, item, { pictureInPicture: true }) })) projectEditor.select(this.sceneId, item.id);
  }

  addText(presetId: string): void {
    const scene = this.#scene;
    const project = this.#project;
    const preset = textPresets.find((p) => p.id === presetId);
    if (!scene || !project || !preset) return;
    this.choosingText = false;
    const item = titleFromPreset(preset, projectEditor.playhead, project.settings, t(preset.text));
    if (this.#apply({ op: "batch", edits: placeOnFreeTrack(scene, item) })) projectEditor.select(this.sceneId, item.id);
  }

  /** Opens one of the caption dialogs, or says there is nothing for it to use. */
  #captions(which: "text" | "burned"): void {
    const project = this.#project;
    const scene = this.#scene;
    if (!project || !scene) return;
    const none = which === "text" ? sceneCaptionTracks(project, scene).length === 0 : projectCaptionTracks(project).length === 0;
    if (none) this.refusal = which === "text" ? t("No captions here") : t("No captions yet");
    else this.captionDialog = which;
  }

  #toolMenu(event: MouseEvent, which: "add" | "more"): void {
    const selected = this.#selected();
    const entries: MenuEntry[] =
      which === "add"
        ? [
            { label: t("Media"), run: () => void this.#addMedia() },
            { label: t("Text"), run: () => (this.choosingText = true) },
            { label: t("Voiceover"), run: () => this.dispatchEvent(new CustomEvent("record-voiceover", { detail: { scene: this.sceneId }, bubbles: true, composed: true })) },
            { label: t("From captions"), run: () => this.#captions("text") },
            { label: t("Captions"), run: () => this.#captions("burned") },
          ]
        : [
            { label: `${t("Duplicate")} (D)`, disabled: !selected, run: () => this.#duplicate() },
            { label: `${t("Copy")} (C)`, disabled: !selected, run: () => void this.#copy() },
            { label: `${t("Cut")} (X)`, disabled: !selected, run: () => this.#cut() },
            { label: `${t("Paste")} (V)`, disabled: !projectEditor.clipboard, run: () => this.#paste(projectEditor.playhead) },
            { label: `${t("Marker")} (M)`, run: () => this.#marker() },
            { label: t("Split step"), run: () => this.#splitScene() },
          ];
    this.menu = { title: which === "add" ? t("Add") : t("More"), x: event.clientX, y: event.clientY, entries };
  }

  #duplicate(): void {
    const selected = this.#selected();
    const copied = this.#copy();
    if (selected && copied) this.#paste(itemEnd(selected.item), copied);
  }

  #cut(): void {
    if (this.#copy()) this.#delete(false);
  }

  // --- transport -------------------------------------------------------------------------------

  #play(): void {
    // With the step's preview showing, the preview plays and the playhead follows it.
    if (stepPreview.toggle?.(this.sceneId)) return;
    if (this.playing) return this.#stop();
    this.playing = true;
    this.#lastTick = performance.now();
    const tick = (now: number) => {
      const scene = this.#scene;
      if (!this.playing || !scene) return;
      const next = projectEditor.playhead + (now - this.#lastTick) * 1000;
      this.#lastTick = now;
      if (next >= sceneLength(scene)) {
        projectEditor.playhead = sceneLength(scene);
        this.#stop();
        return;
      }
      projectEditor.playhead = next;
      this.#frame = requestAnimationFrame(tick);
    };
    this.#frame = requestAnimationFrame(tick);
  }

  #stop(): void {
    this.playing = false;
    cancelAnimationFrame(this.#frame);
    this.#setPlayhead(projectEditor.playhead);
  }

  readonly #onKey = (event: KeyboardEvent) => {
    if (event.composedPath().some((n) => n instanceof HTMLElement && ["INPUT", "TEXTAREA", "SL-INPUT", "SL-TEXTAREA", "SL-SELECT"].includes(n.tagName))) return;
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const scene = this.#scene;
    if (!scene) return;
    const frame = this.#frameUs;
    const big = event.shiftKey ? US : frame;
    const key = event.key;
    const run: Record<string, () => void> = {
      ArrowLeft: () => this.#setPlayhead(projectEditor.playhead - big),
      ArrowRight: () => this.#setPlayhead(projectEditor.playhead + big + 1),
      ",": () => this.#setPlayhead(projectEditor.playhead - frame),
      ".": () => this.#setPlayhead(projectEditor.playhead + frame + 1),
      Home: () => this.#setPlayhead(0),
      End: () => this.#setPlayhead(sceneLength(scene)),
      " ": () => this.#play(),
      b: () => this.split(),
      s: () => this.split(),
      S: () => this.#apply({ op: "split-all", scene: scene.id, at: projectEditor.playhead }),
      Delete: () => this.#delete(event.shiftKey),
      Backspace: () => this.#delete(event.shiftKey),
      d: () => this.#duplicate(),
      c: () => void this.#copy(),
      x: () => this.#cut(),
      v: () => this.#paste(projectEditor.playhead),
      m: () => this.#marker(),
    };
    const action = run[key] ?? run[key.toLowerCase()];
    if (!action) return;
    event.preventDefault();
    action();
  };

  // --- pointer ---------------------------------------------------------------------------------

  #timeAt(event: PointerEvent | MouseEvent, lane: HTMLElement): number {
    return Math.max(0, (event.clientX - lane.getBoundingClientRect().left) / this.#pxPerUs);
  }

  #scrubStart(event: PointerEvent): void {
    const lane = event.currentTarget as HTMLElement;
    lane.setPointerCapture(event.pointerId);
    this.#setPlayhead(this.#timeAt(event, lane));
    const move = (e: PointerEvent) => this.#setPlayhead(this.#timeAt(e, lane));
    const up = () => {
      lane.removeEventListener("pointermove", move);
      lane.removeEventListener("pointerup", up);
    };
    lane.addEventListener("pointermove", move);
    lane.addEventListener("pointerup", up);
  }

  #laneClick(event: MouseEvent, track: Track): void {
    const lane = event.currentTarget as HTMLElement;
    const at = this.#timeAt(event, lane);
    this.#setPlayhead(at);
    projectEditor.select(this.sceneId);
    const sorted = [...track.items].sort((a, b) => a.start - b.start);
    const next = sorted.find((i) => i.start > at);
    const previous = [...sorted].reverse().find((i) => i.start <= at);
    if (next && !(previous && itemEnd(previous) > at)) this.gap = { track: track.id, at, from: previous ? itemEnd(previous) : 0, to: next.start };
    else this.gap = null;
  }

  #itemDown(event: PointerEvent, track: Track, item: Item): void {
    if (event.button !== 0) return;
    event.stopPropagation();
    this.focus();
    this.gap = null;
    const wasSelected = projectEditor.selectedItem === item.id;
    projectEditor.select(this.sceneId, item.id);
    if (wasSelected && item.kind === "clip" && speedOf(item) === 0) this.holding = { item: item.id, seconds: item.duration / US };
    if (!wasSelected) return;
    if (track.locked) {
      this.#refuseLocked(track);
      return;
    }
    const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
    const part = event.clientX - box.left < EDGE_PX ? "start" : box.right - event.clientX < EDGE_PX ? "end" : "middle";
    (event.currentTarget as HTMLElement).setPointerCapture(event.pointerId);
    this.drag = { item, track, part, x: event.clientX, y: event.clientY, moved: false, preview: part === "end" ? itemEnd(item) : item.start };
    projectEditor.gesture = true;
  }

  #snapContext(): SnapContext {
    const scene = this.#scene!;
    return {
      pxPerUs: this.#pxPerUs,
      fps: this.#fps,
      playhead: projectEditor.playhead,
      markers: scene.timeline.markers.map((m) => m.at),
      edges: itemEdges(scene, this.drag?.item.id ?? ""),
    };
  }

  #dragMove(event: PointerEvent): void {
    const drag = this.drag;
    if (!drag) return;
    const dx = event.clientX - drag.x;
    if (!drag.moved && Math.abs(dx) < DRAG_START && Math.abs(event.clientY - drag.y) < DRAG_START) return;
    const base = drag.part === "end" ? itemEnd(drag.item) : drag.item.start;
    const ctx = this.#snapContext();
    let time = snapTime(base + dx / this.#pxPerUs, ctx);
    if (drag.part === "middle") {
      // The end may snap as well as the start.
      const byEnd = snapTime(base + drag.item.duration + dx / this.#pxPerUs, ctx) - drag.item.duration;
      const free = base + dx / this.#pxPerUs;
      if (Math.abs(byEnd - free) < Math.abs(time - free)) time = byEnd;
    }
    this.drag = { ...drag, moved: true, preview: Math.max(0, time) };
  }

  #dragEnd(event: PointerEvent): void {
    const drag = this.drag;
    this.drag = null;
    projectEditor.gesture = false;
    if (!drag || !drag.moved) return;
    const scene = this.#scene;
    const project = this.#project;
    if (!scene || !project) return;
    if (drag.part === "middle") {
      const row = this.renderRoot instanceof ShadowRoot ? this.renderRoot.elementsFromPoint(event.clientX, event.clientY).map((e) => (e as HTMLElement).closest?.(".row")).find(Boolean) : null;
      const overId = row?.getAttribute("data-track");
      const over = [...scene.timeline.video, ...scene.timeline.audio].find((tr) => tr.id === overId);
      this.#apply(moveOp(scene, drag.track, drag.item, drag.preview, over));
    } else {
      this.#apply(edgeOp(drag.track, drag.item, drag.part, drag.preview, assetById(project, drag.item.asset)));
    }
  }

  // --- drawing ---------------------------------------------------------------------------------

  #itemText(project: Project, item: Item): { name: string; sub: string } {
    const asset = assetById(project, item.asset);
    const name = item.kind === "title" ? (item.text ?? "").split("\n")[0]! : (asset?.name ?? t("Missing media"));
    const notes: string[] = [];
    if (item.kind === "clip" && speedOf(item) === 0) notes.push(t("held frame"));
    else if (speedOf(item) !== 1) notes.push(t("at {speed}×", [speedOf(item)]));
    if (item.kind === "clip" && (item.volume === 0 || asset?.hasAudio === false)) notes.push(t("(no sound)"));
    if (item.kind === "clip" || item.kind === "sound") notes.push(t("{from} to {to}", [formatTime(item.sourceIn ?? 0), formatTime(sourceEnd(item))]));
    return { name, sub: notes.join(" · ") };
  }

  /** Thumbnails along a clip, the waveform along a sound, once the preview store has them. */
  #preview(project: Project, item: Item, width: number) {
    if (item.kind !== "clip" && item.kind !== "sound") return nothing;
    const asset = assetById(project, item.asset);
    const path = asset?.local?.path;
    if (!asset || !path) return nothing;
    const thumbs = item.kind === "clip" && asset.kind === "video";
    previewStore.want(asset, thumbs ? { thumbs: true } : { peaks: true });
    return html`<velmora-preview-strip
      .path=${path}
      .kind=${thumbs ? "thumbs" : "peaks"}
      .sourceIn=${item.sourceIn ?? 0}
      .sourceEnd=${sourceEnd(item)}
      .width=${Math.max(4, width)}
      .height=${ROW_H - 10}
    ></velmora-preview-strip>`;
  }

  /** The item's volume over its length, a line with a dot at each point; the middle is its own level. */
  #volume(item: Item, width: number) {
    const height = ROW_H - 10;
    const line = volumeLine(item, width, height);
    return html`<svg class="volume" width=${width} height=${height} viewBox="0 0 ${width} ${height}" aria-hidden="true">
      <polyline points=${line.map((p) => `${p.x},${p.y}`).join(" ")}></polyline>
      ${line.slice(1, -1).map((p) => svg`<circle cx=${p.x} cy=${p.y} r="3"></circle>`)}
    </svg>`;
  }

  #trackHead(scene: SceneStep, track: Track) {
    const video = scene.timeline.video.includes(track);
    const label = trackLabel(scene, track);
    const canRemove = track.items.length === 0 && !track.locked && !(video && scene.timeline.video.length === 1);
    const update = (changes: Record<string, boolean>) => this.#apply({ op: "update-track", track: track.id, changes });
    return html`<div class="head">
      <span class="name" title=${track.name}>${label}</span>
      <sl-icon-button name=${track.locked ? "lock-fill" : "unlock"} label=${track.locked ? t("Unlock track") : t("Lock track")} @click=${() => update({ locked: !track.locked })}></sl-icon-button>
      ${video
        ? html`<sl-icon-button name=${track.hidden ? "eye-slash" : "eye"} label=${track.hidden ? t("Show track") : t("Hide track")} @click=${() => update({ hidden: !track.hidden })}></sl-icon-button>`
        : html`<sl-icon-button name=${track.muted ? "volume-mute" : "volume-up"} label=${track.muted ? t("Unmute track") : t("Mute track")} @click=${() => update({ muted: !track.muted })}></sl-icon-button>`}
      <sl-icon-button
        name=${video ? "plus-square" : "plus-square-dotted"}
        label=${video ? t("New track above") : t("New track below")}
        @click=${() => this.#apply({ op: "add-track", scene: scene.id, kind: video ? "video" : "audio", after: track.id })}
      ></sl-icon-button>
      ${canRemove ? html`<sl-icon-button name="x-lg" label=${t("Remove track")} @click=${() => this.#apply({ op: "remove-track", track: track.id })}></sl-icon-button>` : nothing}
    </div>`;
  }

  /**
   * A track's row is drawn again only when something it shows changed: moving the playhead or
   * dragging one item leaves the other rows of a busy scene alone. Everything the row reads is
   * in this list (and read here, so the timeline stays subscribed to it).
   */
  #guardedRow(project: Project, scene: SceneStep, track: Track, width: number) {
    const drag = this.drag?.track.id === track.id ? this.drag : null;
    const gap = this.gap?.track === track.id ? this.gap : null;
    const place = `${scene.timeline.video.indexOf(track)}/${scene.timeline.audio.indexOf(track)}/${scene.timeline.video.length}`;
    return guard([project.assets, track, place, width, this.#pxPerUs, projectEditor.selectedItem, drag, gap, this.drawn], () => this.#row(project, scene, track, width));
  }

  #row(project: Project, scene: SceneStep, track: Track, width: number) {
    const video = scene.timeline.video.includes(track);
    const px = this.#pxPerUs;
    const drag = this.drag;
    return html`<div class="row ${track.locked ? "locked" : ""}" data-track=${track.id} aria-label=${trackLabel(scene, track)}>
      ${this.#trackHead(scene, track)}
      <div class="lane" style="width:${width}px" @click=${(e: MouseEvent) => this.#laneClick(e, track)}>
        ${track.items.length === 0
          ? html`<span class="empty">${video ? t("Empty. Drag an item here to show it over this track.") : t("Empty. Drag audio here to mute or lock it separately.")}</span>`
          : nothing}
        ${this.gap?.track === track.id ? html`<div class="gap" style="left:${this.gap.from * px}px;width:${(this.gap.to - this.gap.from) * px}px"></div>` : nothing}
        ${track.items.map((item) => {
          let start = item.start;
          let end = itemEnd(item);
          // A move shifts the item as it was drawn; an edge drag changes its size.
          let shift = 0;
          if (drag?.item.id === item.id && drag.moved) {
            if (drag.part === "middle") shift = drag.preview - item.start;
            else if (drag.part === "start") start = Math.min(drag.preview, end - 1);
            else end = Math.max(drag.preview, start + 1);
          }
          if (!this.#drawnItem(item, start + shift, end + shift)) return nothing;
          const { name, sub } = this.#itemText(project, item);
          return html`<div
            class="item ${item.kind} ${projectEditor.selectedItem === item.id ? "selected" : ""} ${drag?.item.id === item.id ? "dragging" : ""}"
            data-item=${item.id}
            style="left:${start * px}px;width:${Math.max(4, (end - start) * px)}px${shift ? `;transform:translateX(${shift * px}px)` : ""}"
            title=${`${name} ${sub}`}
            @pointerdown=${(e: PointerEvent) => this.#itemDown(e, track, item)}
            @pointermove=${(e: PointerEvent) => this.#dragMove(e)}
            @pointerup=${(e: PointerEvent) => this.#dragEnd(e)}
            @click=${(e: Event) => e.stopPropagation()}
          >
            ${this.#preview(project, item, (end - start) * px)}
            ${showsVolume(item) ? this.#volume(item, Math.max(4, (end - start) * px)) : nothing}
            <div class="label">${name}</div>
            <div class="sub label">${sub}</div>
          </div>`;
        })}
      </div>
    </div>`;
  }

  override render() {
    const project = this.#project;
    const scene = this.#scene;
    if (!project || !scene) return nothing;
    const length = sceneLength(scene);
    const px = this.#pxPerUs;
    const width = Math.max(600, (length + 5 * US) * px);
    const playhead = projectEditor.playhead;
    const step = this.zoom >= 60 ? 1 : this.zoom >= 20 ? 5 : this.zoom >= 6 ? 15 : 60;
    const ticks: number[] = [];
    for (let s = 0; s * US * px <= width; s += step) ticks.push(s);
    const selected = this.#selected();
    return html`
      <div class="toolbar" role="toolbar" aria-label=${t("Timeline for {scene.name}", [scene.name ?? ""])}>
        <sl-button size="small" title=${t("Splits the selected item at the playhead, or every track if nothing is selected.") + " (B, S)"} @click=${() => this.split()}>${t("Split")}</sl-button>
        <sl-button size="small" ?disabled=${!selected} title="Delete" @click=${() => this.#delete(false)}>${t("Delete")}</sl-button>
        <sl-button size="small" ?disabled=${!selected} @click=${() => this.dispatchEvent(new CustomEvent("adjust"))}>${t("Adjust")}</sl-button>
        <sl-button size="small" @click=${() => this.freeze()}>${t("Freeze")}</sl-button>
        <sl-button size="small" ?disabled=${!(selected && selected.item.kind === "clip" && speedOf(selected.item) === 0)} @click=${() => selected && (this.holding = { item: selected.item.id, seconds: selected.item.duration / US })}>${t("Hold")}</sl-button>
        <sl-button size="small" ?disabled=${!this.gap} @click=${() => this.#closeGap()}>${t("Close gap")}</sl-button>
        <sl-button size="small" title="Shift+S" @click=${() => this.#apply({ op: "split-all", scene: scene.id, at: playhead })}>${t("Split all")}</sl-button>
        <sl-button size="small" ?disabled=${!selected} title="Shift+Delete" @click=${() => this.#delete(true)}>${t("Delete & close")}</sl-button>
        <span class="sep"></span>
        <sl-button size="small" caret @click=${(e: MouseEvent) => this.#toolMenu(e, "add")}>${t("Add")}</sl-button>
        <sl-button size="small" caret @click=${(e: MouseEvent) => this.#toolMenu(e, "more")}>${t("More")}</sl-button>
      </div>
      <div class="toolbar">
        <sl-icon-button name="zoom-out" label=${t("Zoom out")} @click=${() => (this.zoom = Math.max(2, this.zoom / 1.5))}></sl-icon-button>
        <sl-icon-button name="zoom-in" label=${t("Zoom in")} @click=${() => (this.zoom = Math.min(2000, this.zoom * 1.5))}></sl-icon-button>
        <sl-icon-button name="chevron-double-left" label=${t("Back 10%")} @click=${() => this.#setPlayhead(playhead - length / 10)}></sl-icon-button>
        <sl-icon-button name="chevron-left" label=${t("Back a frame (,)")} @click=${() => this.#setPlayhead(playhead - this.#frameUs)}></sl-icon-button>
        <sl-icon-button name=${this.playing || projectEditor.previewing ? "pause-fill" : "play-fill"} label=${this.playing || projectEditor.previewing ? t("Pause (Space)") : t("Play (Space)")} @click=${() => this.#play()}></sl-icon-button>
        <sl-icon-button name="chevron-right" label=${t("Forward a frame (.)")} @click=${() => this.#setPlayhead(playhead + this.#frameUs + 1)}></sl-icon-button>
        <sl-icon-button name="chevron-double-right" label=${t("Forward 10%")} @click=${() => this.#setPlayhead(playhead + length / 10)}></sl-icon-button>
        <span class="time">${formatTime(playhead)} / ${formatTime(length)}</span>
        <sl-icon-button name="arrow-counterclockwise" label=${t("Undo ({shortcut})", [shortcut("z")])} ?disabled=${!projectEditor.canUndo} @click=${() => projectEditor.undo()}></sl-icon-button>
        <sl-icon-button name="arrow-clockwise" label=${t("Redo ({shortcut})", [shortcut("z", true)])} ?disabled=${!projectEditor.canRedo} @click=${() => projectEditor.redo()}></sl-icon-button>
      </div>
      ${this.refusal ? html`<p class="refusal" role="alert">${this.refusal}</p>` : nothing}
      ${this.splitNote
        ? html`<div class="note">
            <span>${t("Everything after {formatTime(split.at)} is now its own step, “{second}”, right after this one.", [formatTime(this.splitNote.at), this.splitNote.second])}</span>
            <sl-button size="small" @click=${() => {
              const id = this.splitNote!.id;
              this.splitNote = null;
              projectEditor.select(id);
            }}>${t("Edit the new step")}</sl-button>
          </div>`
        : nothing}
      <div
        class="scroller"
        @scroll=${(e: Event) => this.#viewed(e.currentTarget as HTMLElement)}
        @wheel=${(e: WheelEvent) => {
          if (!e.ctrlKey) return;
          e.preventDefault();
          this.zoom = Math.min(2000, Math.max(2, this.zoom * (e.deltaY < 0 ? 1.25 : 0.8)));
        }}
      >
        <div class="ruler">
          <div class="head">${formatTime(playhead)}</div>
          <div class="lane" style="width:${width}px" title=${t("Drag to scrub. Pinch, or Ctrl and scroll, to zoom.")} @pointerdown=${(e: PointerEvent) => this.#scrubStart(e)}>
            ${ticks.map((s) => html`<span class="tick" style="left:${s * US * px}px">${formatTime(s * US, false)}</span>`)}
            ${scene.timeline.markers.map(
              (m) => html`<button
                class="marker"
                style="left:${m.at * px}px"
                aria-label=${t("Marker: {m.name}, at {formatTime(m.at)}", [m.name, formatTime(m.at)])}
                title=${t("Marker: {m.name}, at {formatTime(m.at)}", [m.name, formatTime(m.at)])}
                @pointerdown=${(e: Event) => e.stopPropagation()}
                @click=${(e: MouseEvent) =>
                  (this.menu = {
                    title: m.name,
                    x: e.clientX,
                    y: e.clientY,
                    entries: [
                      {
                        label: t("Rename marker"),
                        run: () => {
                          const name = prompt(t("Rename marker"), m.name);
                          if (name) this.#apply({ op: "put-marker", scene: scene.id, marker: { ...m, name } });
                        },
                      },
                      { label: t("Delete"), run: () => this.#apply({ op: "remove-marker", scene: scene.id, marker: m.id }) },
                    ],
                  })}
              ></button>`,
            )}
          </div>
        </div>
        ${[...scene.timeline.video].reverse().map((track) => this.#guardedRow(project, scene, track, width))}
        ${scene.timeline.audio.map((track) => this.#guardedRow(project, scene, track, width))}
        <div class="playhead" style="transform:translateX(${HEAD_W + playhead * px}px)"></div>
      </div>
      ${selected ? html`<velmora-item-panels aria-label=${t("Adjust")} .itemId=${selected.item.id}></velmora-item-panels>` : nothing}
      <velmora-popup-menu .menu=${this.menu} @menu-close=${() => (this.menu = null)}></velmora-popup-menu>
      ${this.choosingText
        ? html`<sl-dialog label=${t("Add text")} open @sl-request-close=${(e: Event) => e.target === e.currentTarget && (this.choosingText = false)}>
            <p>${t("Pick a look to start from. You can change the words and the look later.")}</p>
            <div class="presets">${textPresets.map((p) => html`<sl-button @click=${() => this.addText(p.id)}>${t(p.label)}</sl-button>`)}</div>
          </sl-dialog>`
        : nothing}
      ${this.captionDialog === "text"
        ? html`<velmora-caption-text-dialog .sceneId=${scene.id} @close=${() => (this.captionDialog = null)}></velmora-caption-text-dialog>`
        : this.captionDialog === "burned"
          ? html`<velmora-burned-captions-dialog .sceneId=${scene.id} @close=${() => (this.captionDialog = null)}></velmora-burned-captions-dialog>`
          : nothing}
      ${this.holding
        ? html`<sl-dialog label=${t("Hold")} open @sl-request-close=${(e: Event) => e.target === e.currentTarget && (this.holding = null)}>
            <sl-input type="number" min="0.04" step="0.5" label=${t("Hold the frame for")} .value=${String(this.holding.seconds)} @sl-input=${(e: Event) => (this.holding = { ...this.holding!, seconds: Number((e.target as HTMLInputElement).value) || 2 })}></sl-input>
            <sl-button slot="footer" @click=${() => (this.holding = null)}>${t("Cancel")}</sl-button>
            <sl-button slot="footer" variant="primary" @click=${() => this.#hold(this.holding!.seconds)}>${t("Hold")}</sl-button>
          </sl-dialog>`
        : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-scene-timeline": SceneTimeline;
  }
}
