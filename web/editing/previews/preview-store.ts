// The page's one preview store: thumbnail sprites, waveform peaks and picture
// stills of library files, made one job at a time (peaks first, as the waveform
// is wanted first) and kept by library path. Results made for a file version
// that was replaced meanwhile (`forget`) are dropped.
import { inApp, isDesktopApp } from "../../base/platform";
import { reactive } from "../../base/reactive";
import { library } from "../../library/library";
import type { Asset } from "../project/model";
import type { ThumbRecord, ThumbSprite } from "./preview-plan";

type Kind = "thumbs" | "peaks" | "still";

interface Job {
  kind: Kind;
  path: string;
  duration?: number;
}

/** How a store makes its previews; the defaults reach the sidecar or the webview's decoders. */
export interface PreviewMakers {
  desktop(): boolean;
  peaks(path: string): Promise<Uint8Array>;
  thumbs(path: string, duration: number | undefined): Promise<{ record: ThumbRecord; jpeg: Blob | Uint8Array | null }>;
  loadImage(bytes: Blob | Uint8Array): Promise<ThumbSprite["image"]>;
  still(path: string): Promise<ThumbSprite["image"]>;
}

interface StoreState {
  thumbs: ReadonlyMap<string, ThumbSprite | null>;
  peaks: ReadonlyMap<string, Uint8Array | null>;
  stills: ReadonlyMap<string, ThumbSprite["image"] | null>;
  theme: number;
}

const asBlob = (bytes: Blob | Uint8Array) => (bytes instanceof Blob ? bytes : new Blob([bytes as BlobPart], { type: "image/jpeg" }));

async function loadImage(bytes: Blob | Uint8Array): Promise<ThumbSprite["image"]> {
  const blob = asBlob(bytes);
  if (typeof createImageBitmap === "function") return createImageBitmap(blob);
  const url = URL.createObjectURL(blob);
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    return image;
  } finally {
    URL.revokeObjectURL(url);
  }
}

const defaultMakers: PreviewMakers = {
  desktop: () => inApp() && isDesktopApp(),
  async peaks(path) {
    const lib = library();
    if (this.desktop() && lib.absolutePath) {
      const { desktopPeaks } = await import("./desktop-previews");
      return desktopPeaks(await lib.absolutePath(path), path);
    }
    const { browserPeaks } = await import("../browser/preview-cache");
    return browserPeaks(path);
  },
  async thumbs(path, duration) {
    const lib = library();
    if (this.desktop() && lib.absolutePath) {
      const { desktopThumbs } = await import("./desktop-previews");
      return desktopThumbs(await lib.absolutePath(path), path, duration);
    }
    const { browserThumbs } = await import("../browser/preview-cache");
    return browserThumbs(path, duration);
  },
  loadImage,
  async still(path) {
    return loadImage(await library().readBlob(path));
  },
};

export class PreviewStore {
  readonly #state = reactive<StoreState>({ thumbs: new Map(), peaks: new Map(), stills: new Map(), theme: 0 });
  readonly #makers: PreviewMakers;
  readonly #wanted = new Set<string>();
  readonly #generations = new Map<string, number>();
  #queue: Job[] = [];
  #running = false;
  #idle: Promise<void> = Promise.resolve();
  #settle: (() => void) | undefined;

  constructor(makers: Partial<PreviewMakers> = {}) {
    this.#makers = { ...defaultMakers, ...makers };
    if (typeof document !== "undefined" && typeof MutationObserver !== "undefined") {
      // Drawings read the theme's colours: a change of the root's classes redraws them.
      new MutationObserver(() => this.#state.theme++).observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
    }
  }

  get thumbs(): ReadonlyMap<string, ThumbSprite | null> {
    return this.#state.thumbs;
  }
  get peaks(): ReadonlyMap<string, Uint8Array | null> {
    return this.#state.peaks;
  }
  get stills(): ReadonlyMap<string, ThumbSprite["image"] | null> {
    return this.#state.stills;
  }
  get theme(): number {
    return this.#state.theme;
  }

  /** Previews are made by the sidecar here. */
  get canMake(): boolean {
    return this.#makers.desktop();
  }
  /** Waveforms can be measured here. */
  get canMeasure(): boolean {
    return this.#makers.desktop() || typeof AudioDecoder !== "undefined";
  }
  /** Thumbnails can be taken here. */
  get canTakeThumbs(): boolean {
    return this.#makers.desktop() || (typeof VideoDecoder !== "undefined" && typeof OffscreenCanvas !== "undefined" && typeof Worker !== "undefined");
  }

  /** Settles once no job is waiting or running (for callers that must wait, and tests). */
  idle(): Promise<void> {
    return this.#idle;
  }

  want(asset: Pick<Asset, "kind" | "local" | "duration">, options: { peaks?: boolean; thumbs?: boolean } = {}): void {
    const path = asset.local?.path;
    if (!path) return;
    if (asset.kind === "image") {
      this.#add({ kind: "still", path }, false);
      return;
    }
    if (options.peaks) this.wantPeaks(path);
    if (options.thumbs && asset.kind === "video" && this.canTakeThumbs) {
      this.#add({ kind: "thumbs", path, ...(asset.duration ? { duration: asset.duration } : {}) }, false);
    }
  }

  wantPeaks(path: string, urgent = false): void {
    const key = `peaks:${path}`;
    if (this.#wanted.has(key)) {
      if (!urgent) return;
      const at = this.#queue.findIndex((job) => job.kind === "peaks" && job.path === path);
      if (at > 0) this.#queue.unshift(...this.#queue.splice(at, 1));
      return;
    }
    this.#add({ kind: "peaks", path }, urgent);
  }

  /** Drops everything known of the file, so its next request makes fresh previews. */
  forget(path: string): void {
    this.#generations.set(path, (this.#generations.get(path) ?? 0) + 1);
    for (const kind of ["thumbs", "peaks", "still"] as const) this.#wanted.delete(`${kind}:${path}`);
    this.#queue = this.#queue.filter((job) => job.path !== path);
    this.#state.thumbs = without(this.#state.thumbs, path);
    this.#state.peaks = without(this.#state.peaks, path);
    this.#state.stills = without(this.#state.stills, path);
  }

  #add(job: Job, urgent: boolean): void {
    const key = `${job.kind}:${job.path}`;
    if (this.#wanted.has(key)) return;
    this.#wanted.add(key);
    if (job.kind === "peaks") {
      const firstThumbs = this.#queue.findIndex((queued) => queued.kind === "thumbs");
      if (urgent) this.#queue.unshift(job);
      else if (firstThumbs < 0) this.#queue.push(job);
      else this.#queue.splice(firstThumbs, 0, job);
    } else this.#queue.push(job);
    this.#pump();
  }

  #pump(): void {
    if (this.#running) return;
    this.#running = true;
    this.#idle = new Promise((resolve) => (this.#settle = resolve));
    void (async () => {
      for (let job = this.#queue.shift(); job; job = this.#queue.shift()) await this.#run(job);
      this.#running = false;
      this.#settle?.();
    })();
  }

  async #run(job: Job): Promise<void> {
    const generation = this.#generations.get(job.path) ?? 0;
    const current = () => (this.#generations.get(job.path) ?? 0) === generation;
    try {
      if (job.kind === "peaks") {
        const peaks = await this.#makers.peaks(job.path);
        if (current()) this.#state.peaks = withEntry(this.#state.peaks, job.path, peaks.length ? peaks : null);
      } else if (job.kind === "thumbs") {
        const { record, jpeg } = await this.#makers.thumbs(job.path, job.duration);
        const sprite = record.count > 0 && jpeg ? await this.#sprite(record, jpeg) : null;
        if (current()) this.#state.thumbs = withEntry(this.#state.thumbs, job.path, sprite);
      } else {
        const image = await this.#makers.still(job.path).catch(() => null);
        if (current()) this.#state.stills = withEntry(this.#state.stills, job.path, image);
      }
    } catch (error) {
      console.warn(`Couldn't make the ${job.kind === "still" ? "picture" : job.kind} of ${job.path}.`, error);
      if (!current()) return;
      if (job.kind === "peaks") this.#state.peaks = withEntry(this.#state.peaks, job.path, null);
      else if (job.kind === "thumbs") this.#state.thumbs = withEntry(this.#state.thumbs, job.path, null);
      else this.#state.stills = withEntry(this.#state.stills, job.path, null);
    }
  }

  async #sprite(record: ThumbRecord, jpeg: Blob | Uint8Array): Promise<ThumbSprite> {
    const image = await this.#makers.loadImage(jpeg);
    return { ...record, image, tileWidth: image.width / record.columns, tileHeight: image.height / record.rows };
  }
}

function withEntry<T>(map: ReadonlyMap<string, T>, key: string, value: T): ReadonlyMap<string, T> {
  const next = new Map(map);
  next.set(key, value);
  return next;
}

function without<T>(map: ReadonlyMap<string, T>, key: string): ReadonlyMap<string, T> {
  if (!map.has(key)) return map;
  const next = new Map(map);
  next.delete(key);
  return next;
}

export const previewStore = new PreviewStore();
