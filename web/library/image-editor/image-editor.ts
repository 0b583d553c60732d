// The picture editor: picture edits (crop, turn and flip, colours, size) kept as a
// description until saving, and a layered drawing document for painting, selecting,
// moving and layers, all undoable within a memory budget.
import { LitElement, css, html, nothing, type PropertyValues } from "lit";
import { customElement, property, query, state } from "lit/decorators.js";
import { toast } from "../../base/notices";
import { screens } from "../../base/screens";
import { t } from "../../i18n/index";
import { context2d, decodeImage, encodeCanvas, makeCanvas } from "../layers/images";
import { readLayerArchive, type BlendMode } from "../layers/layer-archive";
import { library } from "../library";
import { baseName, stemOf } from "../paths";
import { adjustPixels } from "./adjust";
import { isAnimated } from "./animation";
import { takeFreshDrawing } from "./create-drawing";
import { CROP_SHAPES, HANDLES, cropKey, dragCrop, fitRatio, shapeRatio, wholeCrop, type Handle } from "./crop";
import type { StrokePoint } from "./dabs";
import { BLENDS, DrawingDocument, composite, flatten, layersStep, mergeDown, pixelStep, propertyStep, type Layer } from "./document";
import {
  clampScale,
  editFlags,
  flip,
  freshEdits,
  isAdjusted,
  isEdited,
  mirror,
  orient,
  outputSize,
  summaryWords,
  turn,
  turnedShape,
  turnedSize,
  type Adjust,
  type CropShape,
  type PictureEdits,
  type Rect,
} from "./edits";
import { fillAt } from "./fill";
import { History, type Entry, type Step } from "./history";
import { BrushStroke, RetouchStroke, type Stroke } from "./painter";
import { previewCopy } from "./render";
import { editedName, encodableFormats, formatOfPath, saveAsName, saveOverProblem, savePicture, type Format, FORMAT_LABELS } from "./save";
import {
  addLassoPoint,
  finishShape,
  invertSelection,
  pointGap,
  rectangleShape,
  selectAll,
  selectionBounds,
  selectionCanvas,
  selectionMask,
  tracePath,
  type Point,
  type Selection,
} from "./selection";
import { loadSettings, saveSettings, withRecent, type DrawSettings } from "./settings";
import { parseColor } from "./tip";
import { applyLifted, dragPlace, drawLifted, handlePoints, hitHandle, lift, type Lifted, type TransformHandle } from "./transform";
import { SECOND_FINGER_MS, clampZoom, freshView, growSize, shrinkSize, sizeSlider, sliderSize, wheelFactor, zoomAbout, type View } from "./view";

export type Tab = "crop" | "turn" | "adjust" | "resize" | "draw" | "select" | "layers";
export type Tool = "brush" | "eraser" | "smudge" | "blur" | "dodge" | "burn" | "fill" | "pick" | "rectangle" | "lasso" | "move";
const DRAW_TABS: Tab[] = ["draw", "select", "layers"];
const DRAW_TOOLS: Tool[] = ["brush", "eraser", "smudge", "blur", "dodge", "burn", "fill", "pick"];
const SELECT_TOOLS: Tool[] = ["rectangle", "lasso", "move"];
const TOOL_KEYS: Record<string, Tool> = { b: "brush", e: "eraser", s: "smudge", r: "blur", o: "dodge", O: "burn", g: "fill", i: "pick", m: "rectangle", l: "lasso", v: "move" };

const isMac = () => typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
const shortcut = (key: string) => (isMac() ? `⌘${key}` : `Ctrl+${key}`);
const isTyping = (event: Event) =>
  event.composedPath().some((node) => node instanceof HTMLElement && (node.isContentEditable || ["INPUT", "TEXTAREA", "SL-INPUT", "SL-SELECT", "SL-RANGE"].includes(node.tagName)));

/** The page's own copy of copied pixels, kept for the page's life. */
let ownCopy: { canvas: HTMLCanvasElement; x: number; y: number } | null = null;

type Ask = { kind: "save-over" } | { kind: "save-as" } | { kind: "leave" } | { kind: "rename" } | null;
type Gesture =
  | { kind: "crop"; handle: Handle | "move"; from: Point; start: Rect }
  | { kind: "pan"; from: { x: number; y: number }; start: View }
  | { kind: "stroke"; stroke: Stroke; started: number; pointerType: string }
  | { kind: "select"; tool: "rectangle" | "lasso"; from: Point; adding: boolean }
  | { kind: "transform"; handle: TransformHandle; from: Point; start: Lifted["place"] };

@customElement("velmora-image-editor")
export class ImageEditor extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      height: 100%;
      min-height: 0;
      gap: var(--sl-spacing-small);
    }
    .bar {
      display: flex;
      flex-wrap: wrap;
      align-items: center;
      gap: var(--sl-spacing-x-small);
    }
    .tabs button[aria-selected="true"] {
      background: var(--sl-color-primary-600);
      color: var(--sl-color-neutral-0);
    }
    button {
      font: inherit;
      padding: 0.3rem 0.7rem;
      border: 1px solid var(--sl-color-neutral-300);
      border-radius: var(--sl-border-radius-medium);
      background: var(--sl-color-neutral-0);
      color: var(--sl-color-neutral-900);
      cursor: pointer;
    }
    button[aria-pressed="true"] {
      border-color: var(--sl-color-primary-600);
      background: var(--sl-color-primary-100);
    }
    button:disabled {
      opacity: 0.5;
      cursor: default;
    }
    .body {
      display: flex;
      flex: 1;
      min-height: 0;
      gap: var(--sl-spacing-small);
    }
    .stage {
      position: relative;
      flex: 1;
      min-width: 0;
      min-height: 240px;
      background: var(--sl-color-neutral-100);
      border-radius: var(--sl-border-radius-medium);
      overflow: hidden;
      touch-action: none;
    }
    canvas.view {
      position: absolute;
      inset: 0;
      width: 100%;
      height: 100%;
    }
    .panel {
      width: 15rem;
      flex: none;
      overflow: auto;
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
    }
    .panel label {
      display: flex;
      flex-direction: column;
      gap: 0.2rem;
      font-size: var(--sl-font-size-small);
    }
    .layers {
      display: flex;
      flex-direction: column;
      gap: 2px;
    }
    .layer {
      display: flex;
      align-items: center;
      gap: var(--sl-spacing-x-small);
      padding: 2px;
      border: 1px solid transparent;
      border-radius: var(--sl-border-radius-small);
      cursor: pointer;
    }
    .layer[aria-selected="true"] {
      border-color: var(--sl-color-primary-600);
    }
    .layer img {
      max-width: 56px;
      max-height: 36px;
      background: repeating-conic-gradient(#ccc 0 25%, #fff 0 50%) 0 0 / 8px 8px;
    }
    .swatches {
      display: flex;
      flex-wrap: wrap;
      gap: 3px;
    }
    .swatch {
      width: 1.3rem;
      height: 1.3rem;
      padding: 0;
    }
    .note {
      font-size: var(--sl-font-size-small);
      color: var(--sl-color-neutral-600);
    }
    .error {
      color: var(--sl-color-danger-700);
    }
  `;

  @property() path = "";
  /** Called with the saved file's path after every save. */
  @property({ attribute: false }) onsaved: ((path: string) => void) | undefined;

  @state() tab: Tab = "crop";
  @state() tool: Tool = "brush";
  @state() edits: PictureEdits = freshEdits(1, 1);
  @state() cropShape: CropShape = "free";
  @state() error = "";
  @state() loading = true;
  @state() ask: Ask = null;
  @state() saving = false;
  @state() version = 0;
  @state() saveAsTyped = "";
  @state() saveAsFormat: Format = "png";
  @state() saveAsProblem = "";
  @state() renameTo = "";

  picture: HTMLImageElement | null = null;
  width = 1;
  height = 1;
  animated = false;
  formats: Format[] = [];
  doc: DrawingDocument | null = null;
  readonly history = new History<PictureEdits, DrawingDocument>();
  settings: DrawSettings = loadSettings();
  view: View = freshView();
  lifted: Lifted | null = null;
  #fresh = false;
  #preview: CanvasImageSource & { width: number; height: number } = makeCanvas(1, 1);
  #previewKey = "";
  #previewCanvas: HTMLCanvasElement | null = null;
  /** The view-sized canvas a stroke's layer is put together on. */
  #strokeView: HTMLCanvasElement | null = null;
  #gesture: Gesture | null = null;
  #space = false;
  #frame = 0;
  #touches = new Map<number, { x: number; y: number }>();
  #leaveAnswer: ((leave: boolean) => void) | undefined;
  #loadId = 0;
  #resize: ResizeObserver | undefined;
  #adjustStart: PictureEdits | null = null;
  @query("canvas.view") private canvas!: HTMLCanvasElement | null;
  @query(".stage") private stage!: HTMLElement | null;

  override connectedCallback(): void {
    super.connectedCallback();
    window.addEventListener("keydown", this.onKey);
    window.addEventListener("keyup", this.#onKeyUp);
    window.addEventListener("paste", this.#onPaste);
    screens.leaveGuard = this.guard;
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    window.removeEventListener("keydown", this.onKey);
    window.removeEventListener("keyup", this.#onKeyUp);
    window.removeEventListener("paste", this.#onPaste);
    if (screens.leaveGuard === this.guard) screens.leaveGuard = null;
    this.#resize?.disconnect();
    this.#resize = undefined;
    cancelAnimationFrame(this.#frame);
  }

  protected override willUpdate(changed: PropertyValues<this>): void {
    if (changed.has("path") && this.path) void this.#open(this.path);
  }

  protected override updated(): void {
    const stage = this.stage;
    if (stage && !this.#resize) {
      this.#resize = new ResizeObserver(() => this.redraw());
      this.#resize.observe(stage);
    }
    this.redraw();
  }

  // ---- State that others read

  get flags() {
    return editFlags(this.edits, this.width, this.height, this.drawnOn);
  }

  /** Drawn on since the last save, counting steps dropped from the history. */
  get drawnOn(): boolean {
    return !!this.doc && (this.doc.applied > 0 || this.doc.trimmed);
  }

  get edited(): boolean {
    return !this.loading && !this.error && isEdited(this.flags);
  }

  get saveOverProblem(): string | null {
    return saveOverProblem(this.path, this.animated, this.formats);
  }

  /** The host's leave guard: asks "Save changes?" while there are unsaved edits. */
  guard = async (): Promise<boolean> => {
    if (this.saving) return false;
    if (!this.edited) return true;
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

  // ---- Opening

  async #open(path: string): Promise<void> {
    const id = ++this.#loadId;
    this.loading = true;
    this.error = "";
    this.doc = null;
    this.lifted = null;
    this.history.clear();
    this.cropShape = "free";
    this.view = freshView();
    this.#previewKey = "";
    this.#fresh = takeFreshDrawing(path);
    try {
      const lib = library();
      const [blob, archive, formats] = await Promise.all([lib.readBlob(path), readLayerArchive(path, lib), encodableFormats()]);
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let image: HTMLImageElement;
      try {
        image = await decodeImage(blob);
      } catch {
        throw new Error(t("This image can't be read here."));
      }
      if (id !== this.#loadId) return;
      this.picture = image;
      this.width = image.naturalWidth;
      this.height = image.naturalHeight;
      this.animated = isAnimated(bytes);
      this.formats = formats;
      this.edits = freshEdits(this.width, this.height);
      this.#preview = previewCopy(image);
      if (archive && archive.width === this.width && archive.height === this.height) {
        const doc = new DrawingDocument(this.width, this.height);
        for (const layer of archive.layers) {
          const made = doc.newLayer(layer.name, layer.image);
          Object.assign(made, { visible: layer.visible, opacity: layer.opacity, blend: layer.blend });
        }
        doc.activeId = doc.layers[archive.active]?.id ?? doc.layers[0]!.id;
        this.doc = doc;
      }
      this.tab = this.#fresh ? "draw" : "crop";
      if (this.#fresh) {
        this.#ensureDoc();
        if (!DRAW_TOOLS.includes(this.tool)) this.tool = "brush";
      }
    } catch (error) {
      if (id === this.#loadId) this.error = error instanceof Error ? error.message : String(error);
    } finally {
      if (id === this.#loadId) this.loading = false;
    }
  }

  #ensureDoc(): DrawingDocument {
    if (!this.doc) {
      const doc = new DrawingDocument(this.width, this.height);
      doc.newLayer(this.#fresh ? t("Layer 1") : t("Image"), this.picture ?? undefined);
      doc.activeId = doc.layers[0]!.id;
      this.doc = doc;
    }
    return this.doc;
  }

  // ---- History

  #changed(): void {
    this.doc?.touch();
    this.version++;
  }

  #setEdits(next: PictureEdits): void {
    this.history.push({ kind: "edits", edits: this.edits });
    this.edits = next;
    this.#changed();
  }

  /** Records a drawing step. */
  record(step: Step | null): void {
    if (!step || !this.doc) return;
    this.history.push({ kind: "draw", step, document: this.doc, edits: this.edits });
    if (step.edits !== false) this.doc.applied++;
    this.#changed();
  }

  #swap(entry: Entry<PictureEdits, DrawingDocument>, undo: boolean): void {
    const edits = this.edits;
    if (entry.kind === "edits") {
      this.edits = entry.edits;
      entry.edits = edits;
    } else if (entry.kind === "draw") {
      if (undo) entry.step.undo();
      else entry.step.redo();
      if (entry.step.edits !== false) entry.document.applied += undo ? -1 : 1;
      this.edits = entry.edits;
      entry.edits = edits;
    } else {
      const doc = this.doc;
      this.edits = entry.edits;
      this.doc = entry.document;
      entry.edits = edits;
      entry.document = doc;
    }
    this.#changed();
  }

  undo(): void {
    if (this.lifted) return this.#cancelTransform();
    const entry = this.history.popUndo();
    if (entry) this.#swap(entry, true);
  }

  redo(): void {
    const entry = this.history.popRedo();
    if (entry) this.#swap(entry, false);
  }

  resetAll(): void {
    if (this.lifted) this.#cancelTransform();
    this.history.push({ kind: "reset", edits: this.edits, document: this.doc });
    this.edits = freshEdits(this.width, this.height);
    this.doc = null;
    this.cropShape = "free";
    this.#changed();
  }

  // ---- Tabs and tools

  setTab(tab: Tab): void {
    if (tab === this.tab) return;
    if (this.tab === "adjust") this.#bakeAdjust();
    if (DRAW_TABS.includes(tab)) {
      this.#ensureDoc();
      if (tab === "select" && !SELECT_TOOLS.includes(this.tool)) this.tool = "rectangle";
      if (tab === "draw" && !DRAW_TOOLS.includes(this.tool)) this.tool = "brush";
    } else {
      if (this.lifted) this.#applyTransform();
      this.view = freshView();
    }
    this.tab = tab;
  }

  setTool(tool: Tool): void {
    const tab = SELECT_TOOLS.includes(tool) ? "select" : "draw";
    if (!DRAW_TABS.includes(this.tab) || (this.tab !== "layers" && this.tab !== tab)) this.setTab(tab);
    if (this.lifted && tool !== "move") this.#applyTransform();
    this.tool = tool;
    if (tool === "move") this.#startTransform();
  }

  /** A pending colour adjustment, baked into every layer as one step when a document exists. */
  #bakeAdjust(): void {
    const doc = this.doc;
    if (!doc || !isAdjusted(this.edits.adjust)) return;
    const adjust = this.edits.adjust;
    const steps = doc.layers.map((layer) =>
      pixelStep(layer, { x: 0, y: 0, width: doc.width, height: doc.height }, () => {
        const g = context2d(layer.canvas);
        const pixels = g.getImageData(0, 0, doc.width, doc.height);
        adjustPixels(pixels.data, adjust);
        g.putImageData(pixels, 0, 0);
      }),
    );
    const before = this.edits;
    this.edits = { ...before, adjust: { brightness: 0, contrast: 0, saturation: 0, warmth: 0 } };
    this.history.push({
      kind: "draw",
      step: { undo: () => steps.forEach((s) => s?.undo()), redo: () => steps.forEach((s) => s?.redo()), bytes: steps.reduce((sum, s) => sum + (s?.bytes ?? 0), 0) },
      document: doc,
      edits: before,
    });
    doc.applied++;
    this.#changed();
  }

  #saveSettings(change: (settings: DrawSettings) => void): void {
    change(this.settings);
    saveSettings(this.settings);
    this.version++;
  }

  setColor(color: string): void {
    this.#saveSettings((s) => {
      s.color = color;
      s.recent = withRecent(s.recent, color);
    });
  }

  // ---- The view's geometry

  /** Screen pixels per picture pixel, and where the picture's top left lies in the canvas. */
  #frameOf(): { k: number; ox: number; oy: number; w: number; h: number } {
    const canvas = this.canvas;
    const cw = canvas?.clientWidth || 1;
    const ch = canvas?.clientHeight || 1;
    if (DRAW_TABS.includes(this.tab)) {
      const fit = Math.min((cw - 24) / this.width, (ch - 24) / this.height, 1);
      const k = Math.max(0.0001, fit) * this.view.zoom;
      return { k, ox: cw / 2 + this.view.panX - (this.width * k) / 2, oy: ch / 2 + this.view.panY - (this.height * k) / 2, w: this.width, h: this.height };
    }
    const size = this.tab === "crop" ? turnedSize(this.width, this.height, this.edits.turns) : outputSize(this.edits);
    const k = Math.min((cw - 24) / size.width, (ch - 24) / size.height, this.tab === "crop" ? 1 : Infinity);
    return { k, ox: (cw - size.width * k) / 2, oy: (ch - size.height * k) / 2, w: size.width, h: size.height };
  }

  /** The picture (drawing tabs) or turned-image (crop) point under a pointer event. */
  #pointAt(event: { clientX: number; clientY: number }): Point {
    const rect = this.canvas!.getBoundingClientRect();
    const f = this.#frameOf();
    return { x: (event.clientX - rect.left - f.ox) / f.k, y: (event.clientY - rect.top - f.oy) / f.k };
  }

  // ---- Drawing the view, once per animation frame

  redraw(): void {
    cancelAnimationFrame(this.#frame);
    this.#frame = requestAnimationFrame(() => this.#paint());
  }

  #paint(): void {
    const canvas = this.canvas;
    if (!canvas || !this.picture) return;
    const dpr = window.devicePixelRatio || 1;
    const cw = canvas.clientWidth;
    const ch = canvas.clientHeight;
    if (canvas.width !== Math.round(cw * dpr) || canvas.height !== Math.round(ch * dpr)) {
      canvas.width = Math.round(cw * dpr);
      canvas.height = Math.round(ch * dpr);
    }
    const g = context2d(canvas) as CanvasRenderingContext2D;
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, cw, ch);
    const f = this.#frameOf();
    g.imageSmoothingQuality = "high";
    const checker = () => {
      g.save();
      g.fillStyle = "#fff";
      g.fillRect(f.ox, f.oy, f.w * f.k, f.h * f.k);
      g.fillStyle = "#ddd";
      g.beginPath();
      g.rect(f.ox, f.oy, f.w * f.k, f.h * f.k);
      g.clip();
      for (let y = 0; y < f.h * f.k; y += 8) for (let x = (y / 8) % 2 ? 8 : 0; x < f.w * f.k; x += 16) g.fillRect(f.ox + x, f.oy + y, 8, 8);
      g.restore();
    };
    checker();
    if (DRAW_TABS.includes(this.tab) && this.doc) return this.#paintDocument(g, f);
    const edits = this.edits;
    const source = this.#previewSource();
    g.save();
    if (this.tab === "crop") {
      // The whole turned image, the crop outside dimmed.
      const k = f.k * (this.width / source.width);
      g.translate(f.ox, f.oy);
      orient(g, source.width, source.height, edits, 0, 0, k);
      g.drawImage(source, 0, 0);
      g.restore();
      const c = edits.crop;
      g.fillStyle = "rgba(0,0,0,0.5)";
      g.beginPath();
      g.rect(f.ox, f.oy, f.w * f.k, f.h * f.k);
      g.rect(f.ox + c.x * f.k, f.oy + c.y * f.k, c.width * f.k, c.height * f.k);
      g.fill("evenodd");
      g.strokeStyle = "#fff";
      g.lineWidth = 1.5;
      g.strokeRect(f.ox + c.x * f.k, f.oy + c.y * f.k, c.width * f.k, c.height * f.k);
      g.fillStyle = "#fff";
      for (const handle of HANDLES) {
        const p = this.#cropHandlePoint(handle);
        g.fillRect(f.ox + p.x * f.k - 5, f.oy + p.y * f.k - 5, 10, 10);
      }
      return;
    }
    g.translate(f.ox, f.oy);
    g.drawImage(this.#editedPreview(), 0, 0, f.w * f.k, f.h * f.k);
    g.restore();
  }

  /** The preview copy; a smaller one is made for small views. */
  #previewSource(): CanvasImageSource & { width: number; height: number } {
    return this.#preview;
  }

  /** The preview through the edits, repainted only when scale, turns, mirror, crop or colours change. */
  #editedPreview(): HTMLCanvasElement {
    const e = this.edits;
    const key = JSON.stringify([e.turns, e.mirrored, e.crop, e.scale, e.adjust]);
    if (this.#previewCanvas && key === this.#previewKey) return this.#previewCanvas;
    const source = this.#preview;
    const k = source.width / this.width;
    const out = outputSize(e);
    const shrink = Math.min(1, 1600 / Math.max(out.width, out.height));
    const canvas = this.#previewCanvas ?? makeCanvas(1, 1);
    canvas.width = Math.max(1, Math.round(out.width * shrink));
    canvas.height = Math.max(1, Math.round(out.height * shrink));
    const g = context2d(canvas) as CanvasRenderingContext2D;
    g.imageSmoothingQuality = "high";
    g.save();
    orient(g, source.width, source.height, e, e.crop.x * k, e.crop.y * k, canvas.width / (e.crop.width * k));
    g.drawImage(source, 0, 0);
    g.restore();
    if (isAdjusted(e.adjust)) {
      const pixels = g.getImageData(0, 0, canvas.width, canvas.height);
      adjustPixels(pixels.data, e.adjust);
      g.putImageData(pixels, 0, 0);
    }
    this.#previewCanvas = canvas;
    this.#previewKey = key;
    return canvas;
  }

  /**
   * Draws the layer a stroke is drawing on with the stroke over it, as one layer: both go onto a
   * scratch canvas the size of the view, in the view's transform, which then takes the layer's
   * place.
   */
  #drawStroking(g: CanvasRenderingContext2D, layer: Layer, stroke: Stroke): void {
    const scratch = (this.#strokeView ??= makeCanvas(1, 1));
    if (scratch.width !== g.canvas.width || scratch.height !== g.canvas.height) {
      scratch.width = g.canvas.width;
      scratch.height = g.canvas.height;
    }
    const s = context2d(scratch) as CanvasRenderingContext2D;
    s.setTransform(1, 0, 0, 1, 0, 0);
    s.clearRect(0, 0, scratch.width, scratch.height);
    s.setTransform(g.getTransform());
    s.imageSmoothingEnabled = g.imageSmoothingEnabled;
    s.imageSmoothingQuality = g.imageSmoothingQuality;
    s.drawImage(layer.canvas, 0, 0);
    stroke.drawOver(s);
    g.save();
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.drawImage(scratch, 0, 0);
    g.restore();
  }

  #paintDocument(g: CanvasRenderingContext2D, f: { k: number; ox: number; oy: number }): void {
    const doc = this.doc!;
    const gesture = this.#gesture;
    const stroke = gesture?.kind === "stroke" ? gesture.stroke : null;
    g.save();
    g.translate(f.ox, f.oy);
    g.scale(f.k, f.k);
    g.imageSmoothingEnabled = f.k < 2;
    g.beginPath();
    g.rect(0, 0, doc.width, doc.height);
    g.clip();
    const lifted = this.lifted;
    for (const layer of doc.layers) {
      if (!layer.visible) continue;
      g.globalAlpha = layer.opacity;
      g.globalCompositeOperation = layer.blend;
      if (stroke?.overlay && layer === doc.active) this.#drawStroking(g, layer, stroke);
      else g.drawImage(layer.canvas, 0, 0);
      if (lifted && lifted.layer === layer) drawLifted(g, lifted);
    }
    g.globalAlpha = 1;
    g.globalCompositeOperation = "source-over";
    g.restore();
    g.save();
    g.translate(f.ox, f.oy);
    g.scale(f.k, f.k);
    g.lineWidth = 1 / f.k;
    const outline = (selection: Selection) => {
      tracePath(g, selection);
      g.strokeStyle = "#000";
      g.setLineDash([]);
      g.stroke();
      g.strokeStyle = "#fff";
      g.setLineDash([4 / f.k, 4 / f.k]);
      g.stroke();
    };
    if (doc.selection && !lifted) outline(doc.selection);
    if (doc.draft && doc.draft.length > 1) outline({ shapes: [doc.draft], inverted: false });
    if (lifted) {
      g.setLineDash([]);
      g.strokeStyle = "#0090ff";
      const corners = handlePoints(lifted, f.k).filter((h) => ["nw", "ne", "se", "sw"].includes(h.handle));
      const order = ["nw", "ne", "se", "sw"].map((name) => corners.find((c) => c.handle === name)!.p);
      g.beginPath();
      order.forEach((p, i) => (i ? g.lineTo(p.x, p.y) : g.moveTo(p.x, p.y)));
      g.closePath();
      g.stroke();
      g.fillStyle = "#fff";
      for (const { p } of handlePoints(lifted, f.k)) {
        g.fillRect(p.x - 4 / f.k, p.y - 4 / f.k, 8 / f.k, 8 / f.k);
        g.strokeRect(p.x - 4 / f.k, p.y - 4 / f.k, 8 / f.k, 8 / f.k);
      }
    }
    g.restore();
  }

  // ---- Crop

  get #cropRatio(): number | null {
    const whole = turnedSize(this.width, this.height, this.edits.turns);
    return shapeRatio(this.cropShape, whole.width, whole.height);
  }

  #cropHandlePoint(handle: Handle): Point {
    const c = this.edits.crop;
    const x = handle.includes("w") ? c.x : handle.includes("e") ? c.x + c.width : c.x + c.width / 2;
    const y = handle.includes("n") ? c.y : handle.includes("s") ? c.y + c.height : c.y + c.height / 2;
    return { x, y };
  }

  setCropShape(shape: CropShape): void {
    this.cropShape = shape;
    const whole = turnedSize(this.width, this.height, this.edits.turns);
    const crop = fitRatio(this.edits.crop, this.#cropRatio, whole.width, whole.height);
    if (JSON.stringify(crop) !== JSON.stringify(this.edits.crop)) this.#setEdits({ ...this.edits, crop, scale: clampScale(this.edits.scale, crop) });
  }

  removeCrop(): void {
    const whole = turnedSize(this.width, this.height, this.edits.turns);
    const crop = wholeCrop(this.#cropRatio, whole.width, whole.height);
    this.#setEdits({ ...this.edits, crop, scale: clampScale(this.edits.scale, crop) });
  }

  turnBy(right: boolean): void {
    this.cropShape = turnedShape(this.cropShape);
    this.#setEdits(turn(this.edits, this.width, this.height, right));
  }

  // ---- Pointer input

  #pressure(event: PointerEvent): StrokePoint & { x: number; y: number } {
    const p = this.#pointAt(event);
    const pen = event.pointerType === "pen";
    let azimuth: number | undefined;
    if (pen) {
      const e = event as PointerEvent & { azimuthAngle?: number };
      if (typeof e.azimuthAngle === "number") azimuth = e.azimuthAngle;
      else if (event.tiltX || event.tiltY) azimuth = Math.atan2(event.tiltY, event.tiltX);
    }
    const pressure = pen ? Math.max(0.01, event.pressure) : 1;
    return { ...p, pressure, azimuth };
  }

  #onPointerDown = (event: PointerEvent) => {
    if (!this.picture || this.saving) return;
    const canvas = this.canvas!;
    this.#touches.set(event.pointerId, { x: event.clientX, y: event.clientY });
    if (event.pointerType === "touch" && this.#touches.size === 2) {
      // A second finger soon after a touch stroke began turns it into a pan.
      const gesture = this.#gesture;
      if (gesture?.kind === "stroke" && performance.now() - gesture.started < SECOND_FINGER_MS) gesture.stroke.cancel();
      this.#gesture = { kind: "pan", from: this.#touchCentre(), start: { ...this.view } };
      return;
    }
    canvas.setPointerCapture(event.pointerId);
    const p = this.#pointAt(event);
    if (this.tab === "crop" && event.button === 0) {
      const f = this.#frameOf();
      const hit = HANDLES.find((h) => {
        const q = this.#cropHandlePoint(h);
        return Math.hypot(q.x - p.x, q.y - p.y) * f.k <= 12;
      });
      const c = this.edits.crop;
      const inside = p.x >= c.x && p.x <= c.x + c.width && p.y >= c.y && p.y <= c.y + c.height;
      if (hit || inside) this.#gesture = { kind: "crop", handle: hit ?? "move", from: p, start: { ...c } };
      this.#adjustStart = this.edits;
      return;
    }
    if (!DRAW_TABS.includes(this.tab)) return;
    if (event.button === 1 || this.#space) {
      this.#gesture = { kind: "pan", from: { x: event.clientX, y: event.clientY }, start: { ...this.view } };
      return;
    }
    if (event.button !== 0 || this.tab === "layers") return;
    const doc = this.#ensureDoc();
    const tool = event.altKey && ["brush", "eraser", "fill"].includes(this.tool) ? "pick" : this.tool;
    if (tool === "pick") return this.#pick(p);
    if (tool === "rectangle" || tool === "lasso") {
      if (this.lifted) this.#applyTransform();
      doc.draft = [{ x: Math.min(doc.width, Math.max(0, p.x)), y: Math.min(doc.height, Math.max(0, p.y)) }];
      this.#gesture = { kind: "select", tool, from: doc.draft[0]!, adding: event.shiftKey };
      return this.redraw();
    }
    if (tool === "move") {
      if (!this.lifted) this.#startTransform();
      const lifted = this.lifted as Lifted | null;
      if (!lifted) return;
      const handle = hitHandle(lifted, p, this.#frameOf().k);
      if (handle) this.#gesture = { kind: "transform", handle, from: p, start: { ...lifted.place } };
      return;
    }
    const layer = doc.active;
    if (!layer.visible) {
      toast(t("“{layer.name}” is hidden. To draw on this layer, show it in Layers.", [layer.name]), "warning");
      return;
    }
    if (tool === "fill") return this.#fill(p);
    const selection = doc.selection;
    let stroke: Stroke;
    if (tool === "brush" || tool === "eraser") {
      const brush = this.settings[tool];
      stroke = new BrushStroke(layer, brush, this.settings.color, tool === "eraser", selection ? selectionCanvas(selection, doc.width, doc.height) : null);
    } else {
      stroke = new RetouchStroke(layer, tool as "smudge", this.settings[tool as "smudge"], selection ? selectionMask(selection, doc.width, doc.height) : null);
    }
    this.#gesture = { kind: "stroke", stroke, started: performance.now(), pointerType: event.pointerType };
    stroke.add(this.#pressure(event));
    this.redraw();
  };

  #touchCentre(): { x: number; y: number } {
    const points = [...this.#touches.values()];
    return { x: points.reduce((s, p) => s + p.x, 0) / points.length, y: points.reduce((s, p) => s + p.y, 0) / points.length };
  }

  #onPointerMove = (event: PointerEvent) => {
    const gesture = this.#gesture;
    if (this.#touches.has(event.pointerId)) this.#touches.set(event.pointerId, { x: event.clientX, y: event.clientY });
    if (!gesture) return;
    if (gesture.kind === "pan") {
      const at = this.#touches.size >= 2 ? this.#touchCentre() : { x: event.clientX, y: event.clientY };
      this.view = { ...gesture.start, panX: gesture.start.panX + at.x - gesture.from.x, panY: gesture.start.panY + at.y - gesture.from.y };
      return this.redraw();
    }
    if (gesture.kind === "stroke") {
      const events = event.getCoalescedEvents?.() ?? [event];
      for (const e of events.length ? events : [event]) gesture.stroke.add(this.#pressure(e));
      return this.redraw();
    }
    const p = this.#pointAt(event);
    if (gesture.kind === "crop") {
      const whole = turnedSize(this.width, this.height, this.edits.turns);
      const crop = dragCrop(gesture.start, gesture.handle, p.x - gesture.from.x, p.y - gesture.from.y, whole.width, whole.height, this.#cropRatio);
      this.edits = { ...this.edits, crop, scale: clampScale(this.edits.scale, crop) };
      return this.redraw();
    }
    const doc = this.doc!;
    if (gesture.kind === "select") {
      doc.draft =
        gesture.tool === "lasso"
          ? addLassoPoint(doc.draft ?? [], p, doc.width, doc.height)
          : Math.hypot(p.x - gesture.from.x, p.y - gesture.from.y) < pointGap("rectangle")
            ? [gesture.from]
            : rectangleShape(gesture.from, p, doc.width, doc.height);
      return this.redraw();
    }
    if (gesture.kind === "transform" && this.lifted) {
      this.lifted.place = dragPlace(this.lifted, gesture.start, gesture.handle, gesture.from, p, event.shiftKey);
      this.redraw();
    }
  };

  #onPointerUp = (event: PointerEvent) => {
    this.#touches.delete(event.pointerId);
    const gesture = this.#gesture;
    if (!gesture) return;
    if (gesture.kind === "pan" && this.#touches.size > 0) return;
    this.#gesture = null;
    if (gesture.kind === "crop") {
      const start = this.#adjustStart;
      if (start && JSON.stringify(start.crop) !== JSON.stringify(this.edits.crop)) {
        this.history.push({ kind: "edits", edits: start });
        this.#changed();
      }
    } else if (gesture.kind === "stroke") {
      if (event.type === "pointercancel") gesture.stroke.cancel();
      else this.record(gesture.stroke.end());
    } else if (gesture.kind === "select") {
      const doc = this.doc!;
      const shape = doc.draft ?? [];
      doc.draft = null;
      this.#setSelection(finishShape(doc.selection, shape, gesture.adding));
    }
    this.redraw();
  };

  #onWheel = (event: WheelEvent) => {
    if (!DRAW_TABS.includes(this.tab)) return;
    event.preventDefault();
    if (event.ctrlKey || event.metaKey) {
      const rect = this.canvas!.getBoundingClientRect();
      const px = event.clientX - rect.left - rect.width / 2;
      const py = event.clientY - rect.top - rect.height / 2;
      this.view = zoomAbout(this.view, this.view.zoom * wheelFactor(event.deltaY, event.deltaMode), px, py);
    } else {
      const k = event.deltaMode === 1 ? 16 : 1;
      this.view = { ...this.view, panX: this.view.panX - event.deltaX * k, panY: this.view.panY - event.deltaY * k };
    }
    this.redraw();
  };

  // ---- Tools acting at a point

  #pick(p: Point): void {
    const doc = this.#ensureDoc();
    if (p.x < 0 || p.y < 0 || p.x >= doc.width || p.y >= doc.height) return;
    const one = makeCanvas(1, 1);
    const g = context2d(one, { willReadFrequently: true });
    g.translate(-Math.floor(p.x), -Math.floor(p.y));
    composite(doc, g);
    const [r, gr, b, a] = g.getImageData(0, 0, 1, 1).data;
    if (!a) return;
    this.setColor(`#${[r!, gr!, b!].map((v) => v.toString(16).padStart(2, "0")).join("")}`);
  }

  #fill(p: Point): void {
    const doc = this.doc!;
    const fill = this.settings.fill;
    const selection = doc.selection ? selectionMask(doc.selection, doc.width, doc.height) : null;
    this.record(fillAt(doc.active, fill.allLayers ? flatten(doc) : null, Math.floor(p.x), Math.floor(p.y), fill, parseColor(this.settings.color), selection));
  }

  // ---- Selections, copy and paste

  #setSelection(selection: Selection | null): void {
    const doc = this.#ensureDoc();
    const before = doc.selection;
    if (before === selection) return this.redraw();
    this.record({ ...propertyStep(() => (doc.selection = selection), () => (doc.selection = before)), edits: false });
  }

  selectAll(): void {
    this.#setSelection(selectAll(this.width, this.height));
  }
  selectNone(): void {
    if (this.doc?.selection) this.#setSelection(null);
  }
  invert(): void {
    this.#setSelection(invertSelection(this.#ensureDoc().selection, this.width, this.height));
  }

  /** The active layer's selected pixels, trimmed to what isn't see-through. */
  #copyPixels(): { canvas: HTMLCanvasElement; x: number; y: number } | null {
    const doc = this.#ensureDoc();
    const layer = doc.active;
    const box = doc.selection ? selectionBounds(doc.selection, doc.width, doc.height) : { x: 0, y: 0, width: doc.width, height: doc.height };
    if (box.width < 1 || box.height < 1) return null;
    const part = makeCanvas(box.width, box.height);
    const g = context2d(part, { willReadFrequently: true });
    g.drawImage(layer.canvas, box.x, box.y, box.width, box.height, 0, 0, box.width, box.height);
    if (doc.selection) {
      const mask = selectionCanvas(doc.selection, doc.width, doc.height);
      g.globalCompositeOperation = "destination-in";
      g.drawImage(mask, box.x, box.y, box.width, box.height, 0, 0, box.width, box.height);
      mask.width = 0;
    }
    const data = g.getImageData(0, 0, box.width, box.height).data;
    let x0 = box.width;
    let y0 = box.height;
    let x1 = -1;
    let y1 = -1;
    for (let y = 0; y < box.height; y++)
      for (let x = 0; x < box.width; x++)
        if (data[(y * box.width + x) * 4 + 3]) {
          x0 = Math.min(x0, x);
          y0 = Math.min(y0, y);
          x1 = Math.max(x1, x);
          y1 = Math.max(y1, y);
        }
    if (x1 < 0) return null;
    const trimmed = makeCanvas(x1 - x0 + 1, y1 - y0 + 1);
    context2d(trimmed).drawImage(part, x0, y0, trimmed.width, trimmed.height, 0, 0, trimmed.width, trimmed.height);
    part.width = 0;
    return { canvas: trimmed, x: box.x + x0, y: box.y + y0 };
  }

  async copy(): Promise<boolean> {
    const copied = this.#copyPixels();
    if (!copied) {
      toast(t("Nothing to copy."), "warning");
      return false;
    }
    ownCopy = copied;
    const png = await encodeCanvas(copied.canvas, "image/png");
    try {
      if (png) await navigator.clipboard.write([new ClipboardItem({ "image/png": png })]);
    } catch (error) {
      console.warn("Couldn't put the image on the system clipboard.", error);
    }
    return true;
  }

  clearSelected(): void {
    const doc = this.#ensureDoc();
    const layer = doc.active;
    const box = doc.selection ? selectionBounds(doc.selection, doc.width, doc.height) : { x: 0, y: 0, width: doc.width, height: doc.height };
    if (!doc.selection) return;
    this.record(
      pixelStep(layer, box, () => {
        const g = context2d(layer.canvas);
        g.save();
        tracePath(g, doc.selection!);
        if (doc.selection!.inverted) {
          g.rect(0, 0, doc.width, doc.height);
          g.clip("evenodd");
        } else g.clip();
        g.clearRect(box.x, box.y, box.width, box.height);
        g.restore();
      }),
    );
  }

  async cut(): Promise<void> {
    if (await this.copy()) {
      if (this.doc?.selection) this.clearSelected();
      else {
        const doc = this.doc!;
        const layer = doc.active;
        this.record(pixelStep(layer, { x: 0, y: 0, width: doc.width, height: doc.height }, () => context2d(layer.canvas).clearRect(0, 0, doc.width, doc.height)));
      }
    }
  }

  /** Pasted pixels become a new layer "Pasted" above the active one. */
  #pasteLayer(source: CanvasImageSource & { width: number; height: number }, at: { x: number; y: number } | null, name: string): void {
    const doc = this.#ensureDoc();
    const fits = at && at.x >= 0 && at.y >= 0 && at.x + source.width <= doc.width && at.y + source.height <= doc.height;
    const k = fits ? 1 : Math.min(1, doc.width / source.width, doc.height / source.height);
    const w = source.width * k;
    const h = source.height * k;
    const x = fits ? at.x : (doc.width - w) / 2;
    const y = fits ? at.y : (doc.height - h) / 2;
    const canvas = makeCanvas(doc.width, doc.height);
    const g = context2d(canvas) as CanvasRenderingContext2D;
    g.imageSmoothingQuality = "high";
    g.drawImage(source, x, y, w, h);
    this.record(
      layersStep(doc, () => {
        const layer = doc.newLayer(name, canvas, doc.activeIndex + 1);
        doc.activeId = layer.id;
      }),
    );
    canvas.width = 0;
  }

  async paste(): Promise<void> {
    let image: HTMLImageElement | null = null;
    try {
      for (const item of await navigator.clipboard.read()) {
        const type = item.types.find((type) => type.startsWith("image/"));
        if (type) {
          image = await decodeImage(await item.getType(type));
          break;
        }
      }
    } catch {
      image = null;
    }
    this.#pasteFrom(image);
  }

  #pasteFrom(image: HTMLImageElement | null): void {
    const own = ownCopy;
    if (own && (!image || (image.naturalWidth === own.canvas.width && image.naturalHeight === own.canvas.height))) {
      this.#pasteLayer(own.canvas, own, t("Pasted"));
    } else if (image) {
      this.#pasteLayer(image, null, t("Pasted"));
    } else {
      toast(t("Nothing to paste. Copy an image or part of one first."), "warning");
      return;
    }
    this.setTool("move");
  }

  #onPaste = (event: ClipboardEvent) => {
    if (!DRAW_TABS.includes(this.tab) || isTyping(event)) return;
    const file = [...(event.clipboardData?.files ?? [])].find((f) => f.type.startsWith("image/"));
    if (!file) return;
    event.preventDefault();
    void decodeImage(file).then(
      (image) => this.#pasteFrom(image),
      () => toast(t("Nothing to paste. Copy an image or part of one first."), "warning"),
    );
  };

  toLayer(): void {
    const copied = this.#copyPixels();
    if (!copied) {
      toast(t("Nothing to copy to a new layer."), "warning");
      return;
    }
    this.#pasteLayer(copied.canvas, copied, t("{doc.active.name} part", [this.doc!.active.name]));
  }

  // ---- Move and transform

  #startTransform(): void {
    const doc = this.#ensureDoc();
    if (this.lifted) return;
    const layer = doc.active;
    if (!layer.visible) {
      toast(t("“{layer.name}” is hidden. To draw on this layer, show it in Layers.", [layer.name]), "warning");
      return;
    }
    this.lifted = lift(doc, layer);
    this.redraw();
  }

  #applyTransform(): void {
    const lifted = this.lifted;
    if (!lifted || !this.doc) return;
    this.lifted = null;
    this.record(applyLifted(this.doc, lifted));
    lifted.pixels.width = 0;
    this.redraw();
  }

  #cancelTransform(): void {
    const lifted = this.lifted;
    if (!lifted) return;
    this.lifted = null;
    lifted.recorder.restore();
    this.#changed();
  }

  #flipLifted(turnQuarter: boolean): void {
    const lifted = this.lifted;
    if (!lifted) return;
    if (turnQuarter) lifted.place = { ...lifted.place, angle: lifted.place.angle + Math.PI / 2 };
    else lifted.flipped = !lifted.flipped;
    this.redraw();
  }

  // ---- Layers

  #layerAction(action: string): void {
    const doc = this.#ensureDoc();
    if (this.lifted) this.#applyTransform();
    const active = doc.active;
    const index = doc.activeIndex;
    switch (action) {
      case "new":
        return this.record(
          layersStep(doc, () => {
            const layer = doc.newLayer(doc.freshName((n) => t("Layer {n}", [n])), undefined, index + 1);
            doc.activeId = layer.id;
          }),
        );
      case "duplicate":
        return this.record(
          layersStep(doc, () => {
            const layer = doc.newLayer(t("{name} copy", [active.name]), active.canvas, index + 1);
            Object.assign(layer, { opacity: active.opacity, blend: active.blend, visible: active.visible });
            doc.activeId = layer.id;
          }),
        );
      case "delete":
        if (doc.layers.length < 2) return;
        return this.record(
          layersStep(doc, () => {
            doc.layers.splice(index, 1);
            doc.activeId = doc.layers[Math.max(0, index - 1)]!.id;
          }),
        );
      case "up":
      case "down": {
        const to = action === "up" ? index + 1 : index - 1;
        if (to < 0 || to >= doc.layers.length) return;
        return this.record(layersStep(doc, () => doc.layers.splice(to, 0, ...doc.layers.splice(index, 1))));
      }
      case "merge":
        return this.record(mergeDown(doc));
      case "visible": {
        const was = active.visible;
        return this.record(propertyStep(() => (active.visible = !was), () => (active.visible = was)));
      }
    }
  }

  #setLayerProp<K extends "opacity" | "blend" | "name">(key: K, value: Layer[K]): void {
    const layer = this.#ensureDoc().active;
    const was = layer[key];
    if (was === value) return;
    this.record(propertyStep(() => (layer[key] = value), () => (layer[key] = was)));
  }

  async #addImageLayer(file: File): Promise<void> {
    try {
      const image = await decodeImage(file);
      this.#pasteLayer(image, null, stemOf(file.name));
    } catch {
      toast(t("“{file.name}” can't be opened as an image here.", [file.name]), "danger");
    }
  }

  #thumbnail(layer: Layer): string {
    const k = Math.min(56 / layer.canvas.width, 36 / layer.canvas.height, 1);
    const thumb = makeCanvas(layer.canvas.width * k, layer.canvas.height * k);
    context2d(thumb).drawImage(layer.canvas, 0, 0, thumb.width, thumb.height);
    const url = thumb.toDataURL();
    thumb.width = 0;
    return url;
  }

  // ---- Keys

  /** The editor's keys; the host screen passes its key events here. */
  onKey = (event: KeyboardEvent) => {
    if (isTyping(event) || this.ask || this.saving || this.loading || this.error) return;
    const key = event.key;
    const ctrl = event.ctrlKey || event.metaKey;
    const drawing = DRAW_TABS.includes(this.tab);
    if (ctrl && (key === "z" || key === "Z")) {
      if (event.shiftKey) this.redo();
      else this.undo();
    } else if (ctrl && key === "y") this.redo();
    else if (this.tab === "crop" && !ctrl && key.startsWith("Arrow")) {
      const whole = turnedSize(this.width, this.height, this.edits.turns);
      const crop = cropKey(this.edits.crop, key, event.shiftKey, event.altKey, whole.width, whole.height);
      if (!crop) return;
      this.#setEdits({ ...this.edits, crop, scale: clampScale(this.edits.scale, crop) });
    } else if (!drawing) return;
    else if (ctrl && (key === "c" || key === "C")) void this.copy();
    else if (ctrl && (key === "x" || key === "X")) void this.cut();
    else if (ctrl && (key === "a" || key === "A")) this.selectAll();
    else if (ctrl && (key === "d" || key === "D")) this.selectNone();
    else if (ctrl && event.shiftKey && (key === "i" || key === "I")) this.invert();
    else if (ctrl && key === "0") this.fitView();
    else if (ctrl && (key === "=" || key === "+")) this.#zoomBy(1.25);
    else if (ctrl && key === "-") this.#zoomBy(0.8);
    else if (ctrl && (key === "v" || key === "V")) return; // the paste event brings the image
    else if (ctrl) return;
    else if (key === "Escape") {
      if (this.lifted) this.#cancelTransform();
      else this.selectNone();
    } else if (key === "Enter" && this.lifted) this.#applyTransform();
    else if (this.lifted && key.startsWith("Arrow")) {
      const step = event.shiftKey ? 10 : 1;
      const d = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] }[key]!;
      this.lifted.place = { ...this.lifted.place, cx: this.lifted.place.cx + d[0]!, cy: this.lifted.place.cy + d[1]! };
      this.redraw();
    } else if (key === "Delete" || key === "Backspace") this.clearSelected();
    else if (key === "[" || key === "]") this.#resizeBrush(key === "]");
    else if (key === " ") {
      this.#space = true;
    } else if (key in TOOL_KEYS && !event.altKey && (key === "O" || !event.shiftKey)) this.setTool(TOOL_KEYS[key]!);
    else return;
    event.preventDefault();
  };

  #onKeyUp = (event: KeyboardEvent) => {
    if (event.key === " ") this.#space = false;
  };

  fitView(): void {
    this.view = freshView();
    this.redraw();
  }

  #zoomBy(k: number): void {
    this.view = zoomAbout(this.view, clampZoom(this.view.zoom * k), 0, 0);
    this.redraw();
  }

  #sizedTool(): "brush" | "eraser" | "smudge" | "blur" | "dodge" | "burn" | null {
    return ["brush", "eraser", "smudge", "blur", "dodge", "burn"].includes(this.tool) ? (this.tool as "brush") : null;
  }

  #resizeBrush(grow: boolean): void {
    const tool = this.#sizedTool();
    if (!tool) return;
    this.#saveSettings((s) => (s[tool].size = grow ? growSize(s[tool].size) : shrinkSize(s[tool].size)));
  }

  // ---- Saving

  async save(target: "over" | "as"): Promise<void> {
    if (this.saving || !this.picture) return;
    let name: { name: string } | undefined;
    const format = target === "over" ? formatOfPath(this.path)! : this.saveAsFormat;
    if (target === "as") {
      const checked = saveAsName(this.saveAsTyped, format, this.path);
      if ("problem" in checked) {
        this.saveAsProblem = checked.problem;
        return;
      }
      name = checked;
    }
    if (this.lifted) this.#applyTransform();
    if (this.doc && isAdjusted(this.edits.adjust)) this.#bakeAdjust();
    const fromLeave = this.#leaveAnswer !== undefined;
    this.saving = true;
    try {
      const saved = await savePicture(
        { path: this.path, picture: this.picture, edits: this.edits, doc: this.doc, format, target: name ?? "over" },
        (doc) => flatten(doc),
      );
      toast(target === "over" ? t("Saved “{savedName}”.", [baseName(saved)]) : t("Saved as “{savedName}”.", [baseName(saved)]), "success");
      this.history.clear();
      if (this.doc) {
        this.doc.applied = 0;
        this.doc.trimmed = false;
      }
      this.saving = false;
      if (fromLeave) this.#answerLeave(true);
      else this.ask = null;
      if (target === "over") void this.#open(this.path);
      else {
        this.edits = freshEdits(this.width, this.height);
        this.doc = null;
      }
      this.onsaved?.(saved);
    } catch (error) {
      this.saving = false;
      toast(error instanceof Error ? error.message : String(error), "danger");
    }
  }

  openSaveAs(): void {
    this.saveAsTyped = editedName(this.path);
    const original = formatOfPath(this.path);
    this.saveAsFormat = original && this.formats.includes(original) ? original : this.formats.includes("png") ? "png" : (this.formats[0] ?? "png");
    this.saveAsProblem = "";
    this.ask = { kind: "save-as" };
  }

  // ---- Rendering

  #button(label: string, run: () => void, options: { title?: string; pressed?: boolean; disabled?: boolean } = {}) {
    return html`<button
      type="button"
      title=${options.title ?? nothing}
      aria-pressed=${options.pressed === undefined ? nothing : String(options.pressed)}
      ?disabled=${options.disabled ?? false}
      @click=${run}
    >
      ${label}
    </button>`;
  }

  #slider(label: string, value: number, min: number, max: number, step: number, set: (value: number) => void, shown = String(value)) {
    return html`<label
      >${label} <span>${shown}</span>
      <input type="range" min=${min} max=${max} step=${step} .value=${String(value)} @input=${(e: Event) => set(Number((e.target as HTMLInputElement).value))}
    /></label>`;
  }

  /** The editor's file actions, for the host to place. */
  fileActions() {
    const problem = this.saveOverProblem;
    return html`${this.#button(t("Save"), () => (this.ask = { kind: "save-over" }), {
        title: problem ?? t("Save over the original"),
        disabled: !!problem || !this.edited || this.saving,
      })}
      ${this.#button(t("Save as"), () => this.openSaveAs(), { title: t("Save as a new file"), disabled: this.saving || this.loading || !!this.error })}`;
  }

  override render() {
    if (this.error) return html`<p class="error" role="alert">${this.error}</p>`;
    const tabs: [Tab, string, string][] = [
      ["crop", t("Crop"), t("Crop")],
      ["turn", t("Turn"), t("Turn and flip")],
      ["adjust", t("Adjust"), t("Adjust colors")],
      ["resize", t("Resize"), t("Resize")],
      ["draw", t("Draw"), t("Draw and paint on the image")],
      ["select", t("Select"), t("Select, move, copy and paste")],
      ["layers", t("Layers"), t("Layers")],
    ];
    const words = summaryWords(this.flags).map((word) => t(word));
    return html`<div class="bar">
        <div class="bar tabs" role="tablist">
          ${tabs.map(
            ([tab, label, title]) =>
              html`<button type="button" role="tab" title=${title} aria-selected=${String(this.tab === tab)} @click=${() => this.setTab(tab)}>${label}</button>`,
          )}
        </div>
        <span style="flex:1"></span>
        ${this.#button(t("Undo"), () => this.undo(), { disabled: this.history.entries.length === 0 && !this.lifted })}
        ${this.#button(t("Redo"), () => this.redo(), { disabled: this.history.redos.length === 0 })}
        ${this.#button(t("Reset all changes"), () => this.resetAll(), { disabled: !this.edited })}
        ${this.fileActions()}
      </div>
      <div class="note" aria-live="polite">${words.length ? t("Edited: {words}", [words.join(", ")]) : nothing}</div>
      <div class="body">
        <div class="stage">
          <canvas
            class="view"
            aria-label=${this.#stageLabel()}
            @pointerdown=${this.#onPointerDown}
            @pointermove=${this.#onPointerMove}
            @pointerup=${this.#onPointerUp}
            @pointercancel=${this.#onPointerUp}
            @wheel=${this.#onWheel}
            @contextmenu=${(e: Event) => e.preventDefault()}
          ></canvas>
        </div>
        <div class="panel">${this.loading ? html`<sl-spinner></sl-spinner>` : this.#renderPanel()}</div>
      </div>
      ${this.#renderDialog()}`;
  }

  #stageLabel(): string {
    const c = this.edits.crop;
    if (this.tab === "crop")
      return t("Crop: {w} × {h}, from {x}, {y}. Use arrow keys to move it, and Shift with arrow keys to resize it.", [Math.round(c.width), Math.round(c.height), Math.round(c.x), Math.round(c.y)]);
    return baseName(this.path);
  }

  #renderPanel() {
    const e = this.edits;
    switch (this.tab) {
      case "crop":
        return html`<div class="bar">
            ${CROP_SHAPES.map(({ value, label }) => this.#button(t(label), () => this.setCropShape(value), { pressed: this.cropShape === value }))}
          </div>
          ${this.#button(t("Remove crop"), () => this.removeCrop(), { title: t("Crop to the whole image, in the chosen shape") })}
          <p class="note">${this.#stageLabel()}</p>`;
      case "turn":
        return html`<div class="bar">
          ${this.#button(t("Turn left"), () => this.turnBy(false))} ${this.#button(t("Turn right"), () => this.turnBy(true))}
          ${this.#button(t("Mirror"), () => this.#setEdits(mirror(e, this.width, this.height)), { title: t("Flip left to right") })}
          ${this.#button(t("Flip"), () => this.#setEdits(flip(e, this.width, this.height)), { title: t("Flip top to bottom") })}
        </div>`;
      case "adjust": {
        const sign = (v: number) => (v > 0 ? `+${v}` : String(v));
        const slider = (key: keyof Adjust, label: string) =>
          html`<label
            >${label} <span>${sign(e.adjust[key])}</span>
            <input
              type="range"
              min="-100"
              max="100"
              .value=${String(e.adjust[key])}
              @pointerdown=${() => (this.#adjustStart = this.edits)}
              @input=${(ev: Event) => {
                this.edits = { ...this.edits, adjust: { ...this.edits.adjust, [key]: Number((ev.target as HTMLInputElement).value) } };
              }}
              @change=${() => {
                // A slider drag is one step.
                const start = this.#adjustStart ?? e;
                this.#adjustStart = null;
                if (JSON.stringify(start.adjust) !== JSON.stringify(this.edits.adjust)) this.history.push({ kind: "edits", edits: start });
                this.#changed();
              }}
          /></label>`;
        return html`${slider("brightness", t("Brightness"))} ${slider("contrast", t("Contrast"))} ${slider("saturation", t("Saturation"))}
        ${slider("warmth", t("Warmth"))}`;
      }
      case "resize": {
        const out = outputSize(e);
        const setScale = (scale: number) => this.#setEdits({ ...e, scale: clampScale(scale, e.crop) });
        return html`<div class="bar">
            ${[25, 50, 75, 100].map((p) => this.#button(`${p}%`, () => setScale(p / 100), { title: t("Resize to {p}%", [p]) }))}
          </div>
          <label
            >${t("Width")}
            <input type="number" min="1" .value=${String(out.width)} @change=${(ev: Event) => setScale(Number((ev.target as HTMLInputElement).value) / e.crop.width)}
          /></label>
          <label
            >${t("Height")}
            <input type="number" min="1" .value=${String(out.height)} @change=${(ev: Event) => setScale(Number((ev.target as HTMLInputElement).value) / e.crop.height)}
          /></label>
          <p class="note">${Math.round(e.scale * 1000) / 10}%</p>`;
      }
      case "draw":
        return this.#renderDrawPanel();
      case "select":
        return this.#renderSelectPanel();
      case "layers":
        return this.#renderLayersPanel();
    }
  }

  #renderDrawPanel() {
    const s = this.settings;
    const tools: [Tool, string][] = [
      ["brush", t("Brush")],
      ["eraser", t("Eraser")],
      ["smudge", t("Smudge")],
      ["blur", t("Blur")],
      ["dodge", t("Dodge")],
      ["burn", t("Burn")],
      ["fill", t("Fill")],
      ["pick", t("Pick")],
    ];
    const sized = this.#sizedTool();
    return html`<div class="bar">${tools.map(([tool, label]) => this.#button(label, () => this.setTool(tool), { pressed: this.tool === tool }))}</div>
      ${sized
        ? this.#slider(t("Size"), sizeSlider(s[sized].size), 0, 1000, 1, (p) => this.#saveSettings((x) => (x[sized].size = sliderSize(p))), `${s[sized].size}px`)
        : nothing}
      ${sized ? this.#slider(t("Hardness"), s[sized].hardness, 0, 1, 0.01, (v) => this.#saveSettings((x) => (x[sized].hardness = v))) : nothing}
      ${sized === "brush" || sized === "eraser"
        ? html`${this.#slider(t("Opacity"), s[sized].opacity, 0.01, 1, 0.01, (v) => this.#saveSettings((x) => (x[sized].opacity = v)))}
          ${this.#slider(t("Roundness"), s[sized].roundness, 0.05, 1, 0.01, (v) => this.#saveSettings((x) => (x[sized].roundness = v)))}
          ${this.#slider(t("Angle"), s[sized].angle, 0, 180, 1, (v) => this.#saveSettings((x) => (x[sized].angle = v)))}
          <label
            >${t("Pressure")}
            <select @change=${(ev: Event) => this.#saveSettings((x) => (x[sized].pressure = (ev.target as HTMLSelectElement).value as "size"))}>
              ${(
                [
                  ["size", t("Size")],
                  ["opacity", t("Opacity")],
                  ["both", t("Both")],
                  ["off", t("Off")],
                ] as const
              ).map(([value, label]) => html`<option value=${value} ?selected=${s[sized].pressure === value}>${label}</option>`)}
            </select></label
          >
          <label
            >${t("Tip")}
            <select @change=${(ev: Event) => this.#saveSettings((x) => (x[sized].follow = (ev.target as HTMLSelectElement).value as "fixed"))}>
              ${(
                [
                  ["fixed", t("The tip keeps its angle")],
                  ["pen", t("The tip turns as the pen leans")],
                  ["stroke", t("The tip turns to follow the stroke")],
                ] as const
              ).map(([value, label]) => html`<option value=${value} ?selected=${s[sized].follow === value}>${label}</option>`)}
            </select></label
          >`
        : sized
          ? this.#slider(t("Strength"), s[sized].strength, 0.01, 1, 0.01, (v) => this.#saveSettings((x) => (x[sized].strength = v)))
          : nothing}
      ${this.tool === "fill"
        ? html`${this.#slider(t("Tolerance"), s.fill.tolerance, 0, 100, 1, (v) => this.#saveSettings((x) => (x.fill.tolerance = v)))}
          ${this.#slider(t("Opacity"), s.fill.opacity, 0.01, 1, 0.01, (v) => this.#saveSettings((x) => (x.fill.opacity = v)))}
          <label style="flex-direction:row"
            ><input type="checkbox" .checked=${s.fill.allLayers} @change=${(ev: Event) => this.#saveSettings((x) => (x.fill.allLayers = (ev.target as HTMLInputElement).checked))} />
            ${t("All layers")}</label
          >`
        : nothing}
      <label
        >${t("Color")} <input type="color" .value=${s.color.length === 7 ? s.color : "#000000"} @change=${(ev: Event) => this.setColor((ev.target as HTMLInputElement).value)}
      /></label>
      <div class="swatches">
        ${s.recent.map((color) => html`<button type="button" class="swatch" title=${color} style="background:${color}" @click=${() => this.setColor(color)}></button>`)}
      </div>
      ${this.#button(t("Fit to screen ({shortcut(\"0\")})", [shortcut("0")]), () => this.fitView())}`;
  }

  #renderSelectPanel() {
    const lifted = this.lifted;
    return html`<div class="bar">
        ${this.#button(t("Rectangle"), () => this.setTool("rectangle"), { pressed: this.tool === "rectangle" })}
        ${this.#button(t("Lasso"), () => this.setTool("lasso"), { pressed: this.tool === "lasso" })}
        ${this.#button(t("Move"), () => this.setTool("move"), { pressed: this.tool === "move" })}
      </div>
      <div class="bar">
        ${this.#button(t("All"), () => this.selectAll(), { title: t("Select all ({shortcut})", [shortcut("A")]) })}
        ${this.#button(t("None"), () => this.selectNone(), { title: t("Clear selection (Esc)") })}
        ${this.#button(t("Invert"), () => this.invert(), { title: t("Select everything else") })}
      </div>
      <div class="bar">
        ${this.#button(t("Copy"), () => void this.copy())} ${this.#button(t("Cut"), () => void this.cut())}
        ${this.#button(t("Clear"), () => this.clearSelected())}
        ${this.#button(t("Paste"), () => void this.paste(), { title: t("Paste as a new layer") })}
        ${this.#button(t("To layer"), () => this.toLayer())}
      </div>
      ${lifted
        ? html`<div class="bar">
            ${this.#button(t("Apply"), () => this.#applyTransform())} ${this.#button(t("Cancel"), () => this.#cancelTransform())}
            ${this.#button(t("Flip"), () => this.#flipLifted(false))} ${this.#button(t("Turn 90°"), () => this.#flipLifted(true))}
          </div>`
        : nothing}
      ${this.#button(t("Fit to screen ({shortcut(\"0\")})", [shortcut("0")]), () => this.fitView())}`;
  }

  #renderLayersPanel() {
    const doc = this.doc;
    if (!doc) return nothing;
    const active = doc.active;
    const blendLabel = BLENDS.find((b) => b.value === active.blend)?.label ?? "";
    return html`<div class="bar">
        ${this.#button(t("New"), () => this.#layerAction("new"), { title: t("Add a see-through layer above this one") })}
        <label class="bar" title=${t("Add an image from a file as a new layer")} style="flex-direction:row">
          <button type="button" @click=${(ev: Event) => ((ev.currentTarget as HTMLElement).nextElementSibling as HTMLInputElement).click()}>${t("Image")}</button>
          <input
            type="file"
            accept="image/*"
            hidden
            @change=${(ev: Event) => {
              const input = ev.target as HTMLInputElement;
              const file = input.files?.[0];
              input.value = "";
              if (file) void this.#addImageLayer(file);
            }}
          />
        </label>
        ${this.#button(t("Duplicate"), () => this.#layerAction("duplicate"))}
        ${this.#button(t("Delete"), () => this.#layerAction("delete"), { disabled: doc.layers.length < 2 })}
        ${this.#button(t("Up"), () => this.#layerAction("up"), { disabled: doc.activeIndex === doc.layers.length - 1 })}
        ${this.#button(t("Down"), () => this.#layerAction("down"), { disabled: doc.activeIndex === 0 })}
        ${this.#button(t("Merge"), () => this.#layerAction("merge"), { disabled: doc.activeIndex === 0 })}
        ${this.#button(active.visible ? t("Hide") : t("Show"), () => this.#layerAction("visible"))}
        ${this.#button(t("Rename"), () => {
          this.renameTo = active.name;
          this.ask = { kind: "rename" };
        })}
      </div>
      <div class="layers" role="listbox" aria-label=${t("Layers, from top to bottom")}>
        ${[...doc.layers].reverse().map(
          (layer) =>
            html`<div class="layer" role="option" aria-selected=${String(layer === active)} @click=${() => {
              doc.activeId = layer.id;
              this.version++;
            }}>
              <img alt="" src=${this.#thumbnail(layer)} /><span>${layer.name}</span>${layer.visible ? nothing : html`<span class="note">${t("Hidden")}</span>`}
            </div>`,
        )}
      </div>
      ${this.#slider(t("Opacity"), Math.round(active.opacity * 100), 0, 100, 1, (v) => this.#setLayerProp("opacity", v / 100), `${Math.round(active.opacity * 100)}%`)}
      <label title=${t("How this layer blends with the ones below: {BLENDS.find((b) => b.value === active.blend)?.label}", [t(blendLabel)])}
        >${t("Blend")}
        <select @change=${(ev: Event) => this.#setLayerProp("blend", (ev.target as HTMLSelectElement).value as BlendMode)}>
          ${BLENDS.map((b) => html`<option value=${b.value} ?selected=${b.value === active.blend}>${t(b.label)}</option>`)}
        </select></label
      >`;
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
    const picName = baseName(this.path);
    switch (ask.kind) {
      case "save-over": {
        const out = outputSize(this.edits);
        return dialog(
          t("Save over the original?"),
          html`<p>
              ${t("This replaces the original with the edited image ({out.width} × {out.height}). You can't undo this. Projects that use the image will get the edited version.", [
                out.width,
                out.height,
              ])}
            </p>
            <p>${t("To keep the original, use Save as instead.")}</p>`,
          html`${cancel}<sl-button variant="primary" ?loading=${this.saving} @click=${() => void this.save("over")}>${t("Save over it")}</sl-button>`,
        );
      }
      case "save-as":
        return dialog(
          t("Save as a new file"),
          html`<sl-input
              label=${t("Name")}
              .value=${this.saveAsTyped}
              help-text=${t("Saved beside the original, which stays as it is.")}
              @sl-input=${(e: Event) => {
                this.saveAsTyped = (e.target as HTMLInputElement).value;
                this.saveAsProblem = "";
              }}
            ></sl-input>
            ${this.saveAsProblem ? html`<p class="error" role="alert">${this.saveAsProblem}</p>` : nothing}
            <label
              >${t("Format")}
              <select class="format" @change=${(e: Event) => (this.saveAsFormat = (e.target as HTMLSelectElement).value as Format)}>
                ${this.formats.map((f) => html`<option value=${f} ?selected=${f === this.saveAsFormat}>${FORMAT_LABELS[f]}</option>`)}
              </select></label
            >
            <p class="note">
              ${this.saveAsFormat === "png"
                ? t("Exact quality, and keeps see-through areas.")
                : this.saveAsFormat === "jpeg"
                  ? t("Smaller files, best for photos. See-through areas turn white.")
                  : nothing}
            </p>
            ${this.animated ? html`<p class="note">${t("This image is animated. The new file will be a still of the first frame.")}</p>` : nothing}`,
          html`${cancel}<sl-button variant="primary" ?loading=${this.saving} @click=${() => void this.save("as")}>${t("Save")}</sl-button>`,
        );
      case "leave": {
        const canOver = !this.saveOverProblem;
        return dialog(
          t("Save changes?"),
          html`<p>
            ${canOver
              ? t("Your edits to “{picName}” aren't saved yet. You can save over the original, or save a new file and keep the original as it is.", [picName])
              : t("Your edits to “{picName}” aren't saved yet. You can save them as a new file and keep the original as it is.", [picName])}
          </p>`,
          html`<sl-button @click=${() => this.#answerLeave(true)}>${t("Don't save")}</sl-button>
            ${canOver ? html`<sl-button @click=${() => void this.save("over")}>${t("Save over it")}</sl-button>` : nothing}
            <sl-button
              variant="primary"
              @click=${() => {
                this.saveAsTyped = editedName(this.path);
                const original = formatOfPath(this.path);
                this.saveAsFormat = original && this.formats.includes(original) ? original : "png";
                void this.save("as");
              }}
              >${t("Save as a new file")}</sl-button
            >`,
        );
      }
      case "rename":
        return dialog(
          t("Rename"),
          html`<sl-input label=${t("Name")} .value=${this.renameTo} @sl-input=${(e: Event) => (this.renameTo = (e.target as HTMLInputElement).value)}></sl-input>`,
          html`${cancel}<sl-button
              variant="primary"
              ?disabled=${!this.renameTo.trim()}
              @click=${() => {
                this.#setLayerProp("name", this.renameTo.trim());
                this.ask = null;
              }}
              >${t("Rename")}</sl-button
            >`,
        );
    }
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-image-editor": ImageEditor;
  }
}
