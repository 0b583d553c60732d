// The stage of the player: one layer per visit of the frame state, a box per
// picture layer, media elements from small pools kept in step with the time.
import { sceneById, stepById } from "../project/items";
import type { Project, QuestionStep } from "../project/model";
import { drawCard, paintTitle } from "./draw";
import type { FrameState } from "./frame-state";
import { keepInStep, MediaPool, setGain, TOLERANCE, type StageMode } from "./media-sync";
import { MediaSeeker } from "./media-seeker";
import { layersAt, sceneModel, soundGain } from "./scene-model";

export type UrlOf = (asset: string) => string | undefined | Promise<string | undefined>;

interface BoxEntry {
  el: HTMLDivElement;
  video?: HTMLVideoElement;
  seeker?: MediaSeeker;
  canvas?: HTMLCanvasElement;
  drawn?: string;
  tint?: HTMLDivElement;
}

export interface DrawOptions {
  muted: boolean;
  soundBlocked: boolean;
  onBlocked: () => void;
}

const pct = (v: number) => `${(v * 100).toFixed(4)}%`;

function mediaElement<T extends HTMLMediaElement>(tag: "video" | "audio"): T {
  const el = document.createElement(tag) as T;
  el.preload = "auto";
  el.crossOrigin = "anonymous";
  if (el instanceof HTMLVideoElement) {
    el.playsInline = true;
    el.muted = true;
  }
  return el;
}

export class PlayerStage {
  readonly root = document.createElement("div");
  readonly videos = new MediaPool<HTMLVideoElement>(() => mediaElement("video"), 8);
  readonly audios = new MediaPool<HTMLAudioElement>(() => mediaElement("audio"), 4);
  #visits = new Map<string, { el: HTMLDivElement; fade: HTMLDivElement; card?: HTMLImageElement; cardKey?: string }>();
  #boxes = new Map<string, BoxEntry>();
  #sounds = new Map<string, HTMLAudioElement>();
  #urls = new Map<string, string | undefined>();
  #asking = new Set<string>();

  constructor(
    public project: Project,
    public urlOf: UrlOf,
    readonly secondVideos: boolean,
  ) {
    this.root.className = "stage";
    Object.assign(this.root.style, { position: "absolute", overflow: "hidden", transformOrigin: "0 0" });
  }

  /** The media address of an asset, asked for once; undefined until it is known. */
  url(asset: string): string | undefined {
    if (this.#urls.has(asset)) return this.#urls.get(asset);
    if (!this.#asking.has(asset)) {
      this.#asking.add(asset);
      void Promise.resolve(this.urlOf(asset)).then(
        (url) => this.#urls.set(asset, url),
        () => this.#urls.set(asset, undefined),
      );
    }
    return undefined;
  }

  /** Asks again for every address and points every element at it, keeping times and play states. */
  rebind(): void {
    this.#urls.clear();
    this.#asking.clear();
    for (const box of this.#boxes.values()) if (box.video) box.video.dataset.asset = "";
  }

  draw(state: FrameState, mode: StageMode, options: DrawOptions): { buffering: boolean } {
    const p = this.project;
    const { width, height } = p.settings;
    Object.assign(this.root.style, { width: `${width}px`, height: `${height}px`, background: p.settings.background });
    let buffering = false;
    const seenVisits = new Set<string>();
    const seenBoxes = new Set<string>();
    const seenSounds = new Set<string>();
    const silenced = options.muted || options.soundBlocked;

    state.visits.forEach((entry, index) => {
      const visit = entry.visit;
      seenVisits.add(visit.key);
      let layer = this.#visits.get(visit.key);
      if (!layer) {
        const el = document.createElement("div");
        const fade = document.createElement("div");
        Object.assign(el.style, { position: "absolute", inset: "0", overflow: "hidden" });
        Object.assign(fade.style, { position: "absolute", inset: "0", pointerEvents: "none", zIndex: "100000" });
        el.append(fade);
        layer = { el, fade };
        this.#visits.set(visit.key, layer);
      }
      if (this.root.children[index] !== layer.el) this.root.insertBefore(layer.el, this.root.children[index] ?? null);
      const blend = entry.blend;
      const progress = blend?.progress ?? 1;
      let shift = entry.shift ?? 0;
      if (blend?.kind === "slide-left") shift += 1 - progress;
      if (blend?.kind === "slide-right") shift -= 1 - progress;
      layer.el.style.background = visit.kind === "scene" ? p.settings.background : "transparent";
      layer.el.style.opacity = blend?.kind === "dissolve" ? String(progress) : "1";
      layer.el.style.clipPath = blend?.kind === "wipe-left" ? `inset(0 0 0 ${pct(1 - progress)})` : blend?.kind === "wipe-right" ? `inset(0 ${pct(1 - progress)} 0 0)` : "";
      layer.el.style.transform = shift ? `translateX(${pct(shift)})` : "";
      layer.fade.style.background = entry.fade?.color ?? "transparent";
      layer.fade.style.opacity = String(entry.fade?.amount ?? 0);

      if (visit.kind === "card") this.#card(layer, visit.key, visit.node, visit.showAnswer);
      if (visit.kind !== "scene") return;
      const scene = sceneById(p, visit.node);
      if (!scene) return;
      const model = sceneModel(p, scene);
      const play = mode === "play" && !entry.held;
      // Held for data, the elements wait paused, and the hold lasts while they still lack it: a
      // hold that asked only playing elements would end at its first frame and start them again
      // into the same wait.
      const waiting = (mode === "play" || mode === "hold") && !entry.held;
      for (const shown of layersAt(model, entry.at)) {
        const item = shown.layer.item;
        const key = `${visit.key}/${item.id}`;
        seenBoxes.add(key);
        const box = this.#box(key, layer.el);
        const s = box.el.style;
        s.left = pct(shown.box.x);
        s.top = pct(shown.box.y);
        s.width = pct(shown.box.width);
        s.height = pct(shown.box.height);
        s.opacity = String(shown.alpha);
        s.zIndex = String(shown.layer.z + 1);
        s.borderRadius = item.transform?.radius ? `${item.transform.radius * shown.box.height * height}px` : "";
        s.clipPath = shown.sweep ? `inset(0 ${pct(1 - shown.sweep.to)} 0 ${pct(shown.sweep.from)})` : "";
        s.transform = shown.sweep?.shift ? `translateX(${pct(shown.sweep.shift)})` : "";
        if (shown.tint) {
          box.tint ??= Object.assign(box.el.appendChild(document.createElement("div")), {});
          Object.assign(box.tint.style, { position: "absolute", inset: "0", background: shown.tint.color, opacity: String(shown.tint.amount) });
        } else box.tint?.remove(), (box.tint = undefined);
        const turn = item.transform?.turns ? `rotate(${item.transform.turns * 90}deg)` : "";
        const mirror = item.transform?.mirrored ? "scaleX(-1)" : "";
        if (item.kind === "clip" && item.asset) {
          const url = this.url(item.asset);
          if (!url) continue;
          if (!box.video) {
            const video = this.videos.take();
            if (!video) continue;
            Object.assign(video.style, { position: "absolute", inset: "0", width: "100%", height: "100%" });
            box.el.prepend(video);
            box.video = video;
            if (this.secondVideos) {
              box.seeker = new MediaSeeker(video);
              Object.assign(box.seeker.second.style, { position: "absolute", inset: "0", width: "100%", height: "100%" });
              box.el.append(box.seeker.second);
            }
          }
          const video = box.video;
          if (video.dataset.asset !== item.asset || video.getAttribute("src") !== url) {
            const at = video.currentTime;
            video.src = url;
            video.dataset.asset = item.asset;
            if (at) video.currentTime = at;
          }
          video.style.objectFit = item.transform?.fit === "cover" ? "cover" : "contain";
          video.style.transform = `${turn} ${mirror}`.trim();
          if (box.seeker) box.seeker.second.style.objectFit = video.style.objectFit;
          // The volume first: a start with sound the page may refuse is then known at once.
          const own = model.sounds.find((x) => x.picture === item.id);
          setGain(video, own ? soundGain(own, entry.at) * entry.gain : 0, silenced || !own);
          const wanted = shown.source / 1e6;
          // The second video covers scrubbing only. Waiting for data while playing ("hold") goes
          // through the pause-and-tolerance rule: a seek there would restart the wait, and a
          // still-running element would drift from the held time, be sought again, and never settle.
          if (box.seeker && mode === "still" && Math.abs(video.currentTime - wanted) > 0.02) box.seeker.seek(wanted, false);
          else keepInStep(video, wanted, play && shown.layer.speed > 0, { mode, tolerance: TOLERANCE.clip, speed: shown.layer.speed || 1, onBlocked: options.onBlocked });
          if (waiting && (video.readyState < 3 || video.seeking)) buffering = true;
        } else if (item.kind === "image" && item.asset) {
          const url = this.url(item.asset);
          if (!url) continue;
          let img = box.el.querySelector("img");
          if (!img) {
            img = document.createElement("img");
            img.crossOrigin = "anonymous";
            Object.assign(img.style, { position: "absolute", inset: "0", width: "100%", height: "100%" });
            box.el.prepend(img);
          }
          if (img.getAttribute("src") !== url) img.src = url;
          img.style.objectFit = item.transform?.fit === "cover" ? "cover" : "contain";
          img.style.transform = `${turn} ${mirror}`.trim();
        } else if (item.kind === "title") {
          const w = Math.max(1, Math.round(shown.box.width * width));
          const h = Math.max(1, Math.round(shown.box.height * height));
          const drawnKey = JSON.stringify([item.text, item.style, item.caption, item.reveal, w, h]);
          if (!box.canvas) {
            box.canvas = document.createElement("canvas");
            Object.assign(box.canvas.style, { position: "absolute", inset: "0", width: "100%", height: "100%" });
            box.el.prepend(box.canvas);
          }
          if (box.drawn !== drawnKey) {
            box.canvas.width = w;
            box.canvas.height = h;
            const ctx = box.canvas.getContext("2d");
            if (ctx) paintTitle(ctx, item, w, h, Math.min(width, height));
            box.drawn = drawnKey;
          }
        }
      }
      // Sounds apart from pictures, prepared up to 2 s before they start.
      for (const sound of model.sounds) {
        if (sound.picture) continue;
        if (entry.at < sound.start - 2_000_000 || entry.at >= sound.end) continue;
        const key = `${visit.key}/${sound.key}`;
        const url = this.url(sound.asset);
        if (!url) continue;
        const el = this.#sound(key, url);
        if (!el) continue;
        seenSounds.add(key);
        const started = entry.at >= sound.start;
        const wanted = (sound.sourceIn + Math.max(0, entry.at - sound.start) * sound.speed) / 1e6;
        setGain(el, soundGain(sound, entry.at) * entry.gain, silenced);
        keepInStep(el, wanted, play && started, { mode, tolerance: started ? TOLERANCE.sound : TOLERANCE.prepared, speed: sound.speed, onBlocked: options.onBlocked });
        if (waiting && started && el.readyState < 3) buffering = true;
      }
    });

    for (const track of state.tracks) {
      const url = this.url(track.asset);
      if (!url) continue;
      const el = this.#sound(track.key, url);
      if (!el) continue;
      seenSounds.add(track.key);
      el.loop = track.loop;
      setGain(el, track.gain, silenced);
      keepInStep(el, track.position / 1e6, mode === "play" && track.playing, { mode, tolerance: TOLERANCE.background, speed: 1, onBlocked: options.onBlocked });
    }

    for (const [key, box] of this.#boxes) if (!seenBoxes.has(key)) this.#dropBox(key, box);
    for (const [key, el] of this.#sounds) {
      if (seenSounds.has(key)) continue;
      this.audios.give(el);
      this.#sounds.delete(key);
    }
    for (const [key, layer] of this.#visits) {
      if (seenVisits.has(key)) continue;
      layer.el.remove();
      this.#visits.delete(key);
    }
    return { buffering };
  }

  #box(key: string, parent: HTMLElement): BoxEntry {
    let box = this.#boxes.get(key);
    if (!box) {
      const el = document.createElement("div");
      Object.assign(el.style, { position: "absolute", overflow: "hidden" });
      box = { el };
      this.#boxes.set(key, box);
    }
    if (box.el.parentElement !== parent) parent.append(box.el);
    return box;
  }

  #dropBox(key: string, box: BoxEntry): void {
    if (box.video) this.videos.give(box.video);
    box.seeker?.release();
    box.el.remove();
    this.#boxes.delete(key);
  }

  #sound(key: string, url: string): HTMLAudioElement | undefined {
    let el = this.#sounds.get(key);
    if (!el) {
      el = this.audios.take();
      if (!el) return undefined;
      this.#sounds.set(key, el);
    }
    if (el.getAttribute("src") !== url) el.src = url;
    return el;
  }

  #card(layer: { el: HTMLDivElement; card?: HTMLImageElement; cardKey?: string }, key: string, node: string, showAnswer: boolean): void {
    const cardKey = `${key}/${node}/${showAnswer}`;
    if (layer.cardKey === cardKey) return;
    layer.cardKey = cardKey;
    const step = stepById(this.project, node) as QuestionStep | undefined;
    if (!step) return;
    const { width, height, background } = this.project.settings;
    const backdrop = step.backdrop ?? "hold";
    const color = typeof backdrop === "object" && "color" in backdrop ? backdrop.color : background;
    void drawCard(step, showAnswer, width, height, undefined, color, backdrop === "hold").then(
      (blob) => {
        if (layer.cardKey !== cardKey) return;
        layer.card ??= layer.el.appendChild(document.createElement("img"));
        Object.assign(layer.card.style, { position: "absolute", inset: "0", width: "100%", height: "100%" });
        if (layer.card.src) URL.revokeObjectURL(layer.card.src);
        layer.card.src = URL.createObjectURL(blob);
      },
      () => undefined,
    );
  }

  /** Inside a user gesture: fills both pools and primes each element, so later starts are allowed. */
  unlock(): void {
    this.videos.fill();
    this.audios.fill();
    for (const el of [...this.videos.elements, ...this.audios.elements]) {
      if (el.getAttribute("src")) {
        if (el.paused) {
          el.muted = !el.muted;
          el.muted = !el.muted;
        } else {
          el.pause();
          void el.play().catch(() => undefined);
        }
        continue;
      }
      el.load();
      void el
        .play()
        .then(() => el.pause())
        .catch(() => undefined);
    }
  }

  destroy(): void {
    for (const [key, box] of this.#boxes) this.#dropBox(key, box);
    this.videos.releaseAll();
    this.audios.releaseAll();
    this.#sounds.clear();
    this.#visits.clear();
    this.root.remove();
  }
}
