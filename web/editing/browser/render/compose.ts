// One frame of a browser render on a canvas: the visits of the plan at that
// time bottom first (with their wipes, slides, dissolves and fades), each with
// its background, the background tracks' pictures, a card or the scene's
// layers with their boxes, sweeps, looks, vignettes and tints.
import type { VideoSample } from "mediabunny";
import { safeColor } from "../../export/numbers";
import { drawCard, paintPicture, paintTitle, roundRect, surface, vignetteSurface, type Surface } from "../../player/draw";
import type { FrameLayer } from "../../player/render-plan";
import { stepById } from "../../project/items";
import type { Item, Project, QuestionStep, Transform } from "../../project/model";
import { applyLookToPixels, filtersPixels, lookParts, svgFilterBody, type LookParts } from "./looks";
import { FrameCopies } from "./frame-copies";
import { VideoCursor, type OpenedMedia } from "./media";

type Ctx = Surface["ctx"];
type Size = { width: number; height: number };

const LOOK_ID = "velmora-render-look-";
/** Vignettes and looks kept for boxes whose size changes. */
const KEPT = 32;
let lookCount = 0;

/** A canvas that can take the SVG filters of the page when there is a page. */
function pageSurface(width: number, height: number): Surface {
  if (typeof document === "undefined") return surface(width, height);
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(width));
  canvas.height = Math.max(1, Math.round(height));
  return { canvas, ctx: canvas.getContext("2d")! };
}

interface Picture {
  /** Called right before drawing: a decoded frame's drawable may only last until the next microtask. */
  source(): CanvasImageSource;
  natural: Size;
  turns: number;
}

/** A decoded frame (or its copy on a canvas), its size before its rotation. */
const pictureOfSample = (sample: VideoSample, copy?: CanvasImageSource): Picture => {
  const turned = sample.rotation % 180 !== 0;
  return {
    source: () => copy ?? sample.toCanvasImageSource(),
    natural: turned ? { width: sample.displayHeight, height: sample.displayWidth } : { width: sample.displayWidth, height: sample.displayHeight },
    turns: Math.round(sample.rotation / 90),
  };
};

const pictureOfBitmap = (bitmap: ImageBitmap): Picture => ({ source: () => bitmap, natural: bitmap, turns: 0 });

export class Composer {
  readonly canvas: Surface["canvas"];
  readonly #ctx: Ctx;
  readonly #project: Project;
  readonly #size: Size;
  readonly #media: OpenedMedia;
  readonly #filters: boolean;
  readonly #cursors = new Map<string, VideoCursor>();
  readonly #copies = new FrameCopies();
  readonly #titles = new Map<string, { signature: string; picture: Surface }>();
  readonly #cards = new Map<string, ImageBitmap>();
  readonly #vignettes = new Map<string, Surface>();
  readonly #looks = new Map<string, { parts: LookParts; filter?: string }>();
  readonly #spares: Surface[] = [];
  readonly #regions = new Map<string, Surface>();
  #svg: SVGSVGElement | undefined;

  constructor(project: Project, size: Size, media: OpenedMedia, filters: boolean) {
    this.#project = project;
    this.#size = size;
    this.#media = media;
    this.#filters = filters && typeof document !== "undefined";
    const main = pageSurface(size.width, size.height);
    this.canvas = main.canvas;
    this.#ctx = main.ctx;
  }

  /** Draws the frame of these visits (from `frameLayers`). */
  async draw(visits: readonly FrameLayer[]): Promise<void> {
    const ctx = this.#ctx;
    const { width, height } = this.#size;
    const used = new Set<string>();
    // Every video frame is fetched first: the frames a cursor answers are only good until it moves.
    // Each layer has a cursor (and decoder) of its own, so they decode side by side.
    const wanted = new Map<string, Promise<Picture | undefined>>();
    for (const visit of visits) {
      if (visit.opacity <= 0) continue;
      for (const under of visit.under) {
        if (!this.#media.videos.has(under.asset)) continue;
        const key = `${visit.key}/under/${under.soundtrack}`;
        used.add(key);
        if (!wanted.has(key)) wanted.set(key, this.#frame(key, under.asset, under.position));
      }
      for (const layer of visit.layers) {
        if (layer.kind !== "clip" || !layer.asset || layer.alpha <= 0 || !this.#media.videos.has(layer.asset)) continue;
        const key = `${visit.key}/${layer.id}`;
        used.add(key);
        if (!wanted.has(key)) wanted.set(key, this.#frame(key, layer.asset, layer.source));
      }
    }
    const frames = new Map<string, Picture | undefined>(await Promise.all([...wanted].map(async ([key, picture]) => [key, await picture] as const)));
    for (const [key, cursor] of this.#cursors) {
      if (used.has(key)) continue;
      this.#cursors.delete(key);
      this.#copies.forget(key);
      await cursor.close();
    }
    ctx.globalAlpha = 1;
    ctx.fillStyle = safeColor(this.#project.settings.background);
    ctx.fillRect(0, 0, width, height);
    const shownTitles = new Set<string>();
    for (const visit of visits) {
      if (visit.opacity <= 0) continue;
      let target = ctx;
      let spare: Surface | undefined;
      if (visit.opacity < 1) {
        spare = this.#spare(0);
        target = spare.ctx;
      }
      target.save();
      if (visit.clip) {
        target.beginPath();
        target.rect(visit.clip.from * width, 0, (visit.clip.to - visit.clip.from) * width, height);
        target.clip();
      }
      target.translate(visit.shift * width, 0);
      if (visit.background) {
        target.fillStyle = safeColor(visit.background);
        target.fillRect(0, 0, width, height);
      }
      for (const under of visit.under) {
        const picture = this.#media.pictures.get(under.asset);
        const shown = picture ? pictureOfBitmap(picture) : frames.get(`${visit.key}/under/${under.soundtrack}`);
        if (!shown) continue;
        target.save();
        target.beginPath();
        target.rect(0, 0, width, height);
        target.clip();
        paintPicture(target, shown.source(), { fit: under.fit, turns: shown.turns }, width, height, 0, shown.natural);
        target.restore();
      }
      if (visit.kind === "card") {
        const card = await this.#card(visit);
        if (card) target.drawImage(card, 0, 0, width, height);
      }
      for (const layer of visit.layers) await this.#layer(target, visit.key, layer, frames, shownTitles);
      if (visit.fade && visit.fade.amount > 0) {
        target.globalAlpha = Math.min(1, visit.fade.amount);
        target.fillStyle = safeColor(visit.fade.color);
        target.fillRect(-visit.shift * width, 0, width, height);
      }
      target.restore();
      if (spare) {
        ctx.save();
        ctx.globalAlpha = visit.opacity;
        ctx.drawImage(spare.canvas, 0, 0);
        ctx.restore();
      }
    }
    for (const id of this.#titles.keys()) if (!shownTitles.has(id)) this.#titles.delete(id);
  }

  async #frame(key: string, asset: string, position: number): Promise<Picture | undefined> {
    let cursor = this.#cursors.get(key);
    if (!cursor) this.#cursors.set(key, (cursor = new VideoCursor(this.#media.videos.get(asset)!)));
    const sample = await cursor.at(position / 1_000_000);
    return sample && pictureOfSample(sample, await this.#copies.copy(key, sample));
  }

  /** A cleared spare canvas of the frame's size, one per nesting level. */
  #spare(level: number): Surface {
    let spare = this.#spares[level];
    if (!spare) this.#spares[level] = spare = pageSurface(this.#size.width, this.#size.height);
    spare.ctx.clearRect(0, 0, this.#size.width, this.#size.height);
    return spare;
  }

  async #card(visit: FrameLayer): Promise<ImageBitmap | undefined> {
    const step = stepById(this.#project, visit.node) as QuestionStep | undefined;
    if (!step || step.type !== "interaction") return undefined;
    const key = `${visit.node}/${visit.showAnswer ? 1 : 0}`;
    let card = this.#cards.get(key);
    if (!card) {
      const backdrop = step.backdrop ?? "hold";
      const color = typeof backdrop === "object" && "color" in backdrop ? safeColor(backdrop.color, this.#project.settings.background) : safeColor(this.#project.settings.background);
      const image = typeof backdrop === "object" && "image" in backdrop ? this.#media.pictures.get(backdrop.image) : undefined;
      const blob = await drawCard(step, !!visit.showAnswer, this.#size.width, this.#size.height, image, color, backdrop === "hold");
      card = await createImageBitmap(blob);
      this.#cards.set(key, card);
    }
    return card;
  }

  async #layer(ctx: Ctx, visitKey: string, layer: FrameLayer["layers"][number], frames: Map<string, Picture | undefined>, shownTitles: Set<string>): Promise<void> {
    if (layer.alpha <= 0 || layer.width < 0.5 || layer.height < 0.5) return;
    const item = layer.item;
    const media = item.kind === "clip" || item.kind === "image";
    const vignette = media ? (item.look?.vignette ?? 0) : 0;
    let picture: Picture | undefined;
    if (item.kind === "clip") picture = frames.get(`${visitKey}/${layer.id}`);
    else if (item.kind === "image" && item.asset) {
      const bitmap = this.#media.pictures.get(item.asset);
      if (bitmap) picture = pictureOfBitmap(bitmap);
    }
    if (media && !picture) return;
    const w = Math.round(layer.width);
    const h = Math.round(layer.height);
    const apart = layer.alpha < 1 && (!!layer.tint || vignette > 0);
    const spare = apart ? this.#spare(1) : undefined;
    const target = spare?.ctx ?? ctx;
    target.save();
    if (!apart) target.globalAlpha *= layer.alpha;
    target.translate(layer.x, layer.y);
    roundRect(target, 0, 0, w, h, Math.min(layer.radius, w / 2, h / 2));
    target.clip();
    if (layer.sweep) {
      target.beginPath();
      target.rect(layer.sweep.from * w, 0, (layer.sweep.to - layer.sweep.from) * w, h);
      target.clip();
      target.translate(layer.sweep.shift * w, 0);
    }
    if (item.kind === "title") {
      shownTitles.add(item.id);
      target.drawImage(this.#title(item, w, h).canvas, 0, 0);
    } else if (picture) {
      this.#paintMedia(target, picture, item, w, h);
      if (vignette > 0) target.drawImage(this.#vignette(w, h, vignette).canvas, -1, -1);
    }
    if (layer.tint && layer.tint.amount > 0) {
      target.globalAlpha *= layer.tint.amount;
      target.fillStyle = safeColor(layer.tint.color);
      target.fillRect(0, 0, w, h);
    }
    target.restore();
    if (spare) {
      ctx.save();
      ctx.globalAlpha *= layer.alpha;
      ctx.drawImage(spare.canvas, 0, 0);
      ctx.restore();
    }
  }

  #title(item: Item, w: number, h: number): Surface {
    const signature = JSON.stringify([item.text, item.style, item.caption, item.reveal, w, h]);
    const kept = this.#titles.get(item.id);
    if (kept?.signature === signature) return kept.picture;
    const picture = surface(w, h);
    paintTitle(picture.ctx, item, w, h, Math.min(this.#size.width, this.#size.height));
    this.#titles.set(item.id, { signature, picture });
    return picture;
  }

  #vignette(w: number, h: number, strength: number): Surface {
    const key = `${w}x${h}/${strength}`;
    let made = this.#vignettes.get(key);
    if (!made) {
      // A box that grows or shrinks makes a vignette per size: only the latest few are kept.
      if (this.#vignettes.size >= KEPT) this.#vignettes.delete(this.#vignettes.keys().next().value!);
      this.#vignettes.set(key, (made = vignetteSurface(w, h, strength)));
    }
    return made;
  }

  /** A cleared canvas of w × h for one use; one per slot, resized as boxes change size. */
  #region(w: number, h: number, slot: string): Surface {
    let region = this.#regions.get(slot);
    if (!region) this.#regions.set(slot, (region = pageSurface(w, h)));
    if (region.canvas.width !== w || region.canvas.height !== h) {
      region.canvas.width = w;
      region.canvas.height = h;
    } else region.ctx.clearRect(0, 0, w, h);
    return region;
  }

  #look(item: Item, w: number, h: number): { parts: LookParts; filter?: string } {
    const key = JSON.stringify([item.look, w, h]);
    let look = this.#looks.get(key);
    if (!look) {
      if (this.#looks.size >= KEPT) {
        const [oldest, dropped] = this.#looks.entries().next().value!;
        this.#looks.delete(oldest);
        if (dropped.filter) this.#svg?.querySelector(`[id="${dropped.filter.slice(5, -1)}"]`)?.remove();
      }
      const parts = lookParts(item.look, w, h);
      look = { parts };
      if (this.#filters && filtersPixels(parts)) {
        const id = `${LOOK_ID}${++lookCount}`;
        this.#filterHolder().insertAdjacentHTML(
          "beforeend",
          `<filter xmlns="http://www.w3.org/2000/svg" id="${id}" color-interpolation-filters="sRGB" x="0" y="0" width="100%" height="100%">${svgFilterBody(parts)}</filter>`,
        );
        look.filter = `url(#${id})`;
      }
      this.#looks.set(key, look);
    }
    return look;
  }

  #filterHolder(): SVGSVGElement {
    if (!this.#svg) {
      const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
      svg.setAttribute("width", "0");
      svg.setAttribute("height", "0");
      svg.setAttribute("aria-hidden", "true");
      svg.style.position = "absolute";
      svg.style.pointerEvents = "none";
      document.body.append(svg);
      this.#svg = svg;
    }
    return this.#svg;
  }

  /** A clip's frame or an image in its box, by its transform, with its look. */
  #paintMedia(target: Ctx, picture: Picture, item: Item, w: number, h: number): void {
    const base = item.transform ?? ({ fit: "contain" } as Partial<Transform>);
    const transform: Partial<Transform> = { ...base, fit: base.fit ?? "contain", turns: (base.turns ?? 0) + picture.turns };
    const look = item.look ? this.#look(item, w, h) : undefined;
    if (!look || (!look.parts.cell && !filtersPixels(look.parts))) {
      paintPicture(target, picture.source(), transform, w, h, 0, picture.natural);
      return;
    }
    const region = this.#region(w, h, "look");
    const cell = look.parts.cell;
    if (cell) {
      const small = this.#region(Math.max(1, Math.ceil(w / cell)), Math.max(1, Math.ceil(h / cell)), "cells");
      small.ctx.imageSmoothingEnabled = true;
      small.ctx.imageSmoothingQuality = "high";
      paintPicture(small.ctx, picture.source(), transform, small.canvas.width, small.canvas.height, 0, picture.natural);
      region.ctx.imageSmoothingEnabled = false;
      region.ctx.drawImage(small.canvas, 0, 0, w, h);
      region.ctx.imageSmoothingEnabled = true;
    } else paintPicture(region.ctx, picture.source(), transform, w, h, 0, picture.natural);
    if (look.filter) {
      target.filter = look.filter;
      target.drawImage(region.canvas, 0, 0);
      target.filter = "none";
      return;
    }
    if (filtersPixels(look.parts)) {
      const pixels = region.ctx.getImageData(0, 0, w, h);
      applyLookToPixels(pixels.data, w, h, look.parts);
      region.ctx.putImageData(pixels, 0, 0);
    }
    target.drawImage(region.canvas, 0, 0);
  }

  async close(): Promise<void> {
    for (const cursor of this.#cursors.values()) await cursor.close();
    this.#cursors.clear();
    this.#copies.clear();
    for (const card of this.#cards.values()) card.close();
    this.#cards.clear();
    this.#svg?.remove();
  }
}
