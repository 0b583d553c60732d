// Where the screen and the camera go in one picture of a take. The same
// geometry serves the combined file, the live composition and the broadcast's
// camera overlay.
import { t } from "../../i18n/index";

export type TakeLayout =
  | "corner-br"
  | "corner-bl"
  | "corner-tr"
  | "corner-tl"
  | "beside-br"
  | "beside-bl"
  | "side-right"
  | "side-left"
  | "stack-above"
  | "stack-below";
export type CameraSize = "small" | "medium" | "large";

export interface LayoutInfo {
  id: TakeLayout;
  description: string;
  group: string;
}

const layoutTable: [TakeLayout, string, string][] = [
  ["corner-br", "Camera lower right, over the screen", "Camera over the screen"],
  ["corner-bl", "Camera lower left, over the screen", "Camera over the screen"],
  ["corner-tr", "Camera upper right, over the screen", "Camera over the screen"],
  ["corner-tl", "Camera upper left, over the screen", "Camera over the screen"],
  ["beside-br", "Screen upper left, camera lower right", "Side by side"],
  ["beside-bl", "Screen upper right, camera lower left", "Side by side"],
  ["side-right", "Camera on the right, full height", "Side by side"],
  ["side-left", "Camera on the left, full height", "Side by side"],
  ["stack-above", "Tall: camera above the screen", "Tall, for phones"],
  ["stack-below", "Tall: camera below the screen", "Tall, for phones"],
];

/** The layouts in order, with their descriptions and groups (English; pass through `t` to show). */
export const takeLayouts: readonly LayoutInfo[] = layoutTable.map(([id, description, group]) => ({ id, description, group }));

export const cameraSizeLabel = (size: CameraSize) => ({ small: t("Small"), medium: t("Medium"), large: t("Large") })[size];
export const isStackLayout = (layout: TakeLayout) => layout === "stack-above" || layout === "stack-below";

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}
export interface Size {
  width: number;
  height: number;
}

export interface TakeArrangement {
  width: number;
  height: number;
  screen: Rect;
  camera: Rect;
  /** The part of the camera picture shown, as fractions. */
  cameraCrop: Rect;
}

export interface FittedArrangement extends TakeArrangement {
  screenSize: Size;
  cameraSize: Size;
}

const MAX_LONG_SIDE = 1920;
const MAX_STACK_WIDTH = 1080;
const STACK_SCREEN_SHARE = 0.6;
const MARGIN_SHARE = 0.03;
const areaShare: Record<CameraSize, number> = { small: 0.04, medium: 0.09, large: 0.16 };
const sideShare: Record<CameraSize, number> = { small: 0.25, medium: 1 / 3, large: 0.4 };

/** The nearest even number, at least 2. */
export const even = (value: number) => Math.max(2, 2 * Math.round(value / 2));
/** The even number at or below, at least 2. */
export const evenDown = (value: number) => Math.max(2, 2 * Math.floor(value / 2));

/** The picture scaled into the box, centred on even offsets. */
export function fit(picture: Size, box: Rect): Rect {
  const scale = Math.min(box.width / picture.width, box.height / picture.height);
  const width = Math.min(even(picture.width * scale), box.width);
  const height = Math.min(even(picture.height * scale), box.height);
  return {
    x: box.x + Math.floor((box.width - width) / 4) * 2,
    y: box.y + Math.floor((box.height - height) / 4) * 2,
    width,
    height,
  };
}

/** The centred part of the camera picture that fills the box. */
export function coverCrop(camera: Size, box: Size): Rect {
  const scale = Math.max(box.width / camera.width, box.height / camera.height);
  const width = Math.min(1, box.width / scale / camera.width);
  const height = Math.min(1, box.height / scale / camera.height);
  return { x: (1 - width) / 2, y: (1 - height) / 2, width, height };
}

export function canvasOf(screen: Size): Size {
  const factor = Math.min(1, MAX_LONG_SIDE / Math.max(screen.width, screen.height));
  return { width: even(screen.width * factor), height: even(screen.height * factor) };
}

export function arrangeTake(layout: TakeLayout, size: CameraSize, screen: Size, camera: Size): TakeArrangement {
  const aspect = camera.width / camera.height;
  if (isStackLayout(layout)) {
    const W = even(Math.min(canvasOf(screen).width, MAX_STACK_WIDTH));
    const H = even((W * 16) / 9);
    const placed = fit(screen, { x: 0, y: 0, width: W, height: evenDown(H * STACK_SCREEN_SHARE) });
    const C = H - placed.height;
    const cameraBox = layout === "stack-above" ? { x: 0, y: 0, width: W, height: C } : { x: 0, y: placed.height, width: W, height: C };
    const screenRect = layout === "stack-above" ? { ...placed, y: C } : { ...placed, y: 0 };
    return { width: W, height: H, screen: screenRect, camera: cameraBox, cameraCrop: coverCrop(camera, cameraBox) };
  }
  const { width: W, height: H } = canvasOf(screen);
  const m = even(MARGIN_SHARE * Math.min(W, H));
  if (layout === "side-right" || layout === "side-left") {
    const w = even(W * sideShare[size]);
    const cameraBox = layout === "side-right" ? { x: W - w, y: 0, width: w, height: H } : { x: 0, y: 0, width: w, height: H };
    const screenRect = fit(screen, layout === "side-right" ? { x: 0, y: 0, width: W - w, height: H } : { x: w, y: 0, width: W - w, height: H });
    return { width: W, height: H, screen: screenRect, camera: cameraBox, cameraCrop: coverCrop(camera, cameraBox) };
  }
  let cw = Math.sqrt(areaShare[size] * W * H * aspect);
  let ch = cw / aspect;
  const shrink = Math.min(1, (0.5 * W) / cw, (0.5 * H) / ch);
  cw = even(cw * shrink);
  ch = even(ch * shrink);
  const left = layout === "corner-bl" || layout === "corner-tl" || layout === "beside-bl";
  const top = layout === "corner-tr" || layout === "corner-tl";
  const cameraRect = { x: left ? m : W - m - cw, y: top ? m : H - m - ch, width: cw, height: ch };
  const whole = { x: 0, y: 0, width: 1, height: 1 };
  if (layout === "beside-br" || layout === "beside-bl") {
    const r = Math.min(Math.max((W - cw - 3 * m) / W, (H - ch - 3 * m) / H), (W - 2 * m) / W, (H - 2 * m) / H);
    const placed = fit(screen, { x: 0, y: 0, width: evenDown(W * r), height: evenDown(H * r) });
    const screenRect = { ...placed, y: m, x: layout === "beside-br" ? m : W - m - placed.width };
    return { width: W, height: H, screen: screenRect, camera: cameraRect, cameraCrop: whole };
  }
  return { width: W, height: H, screen: fit(screen, { x: 0, y: 0, width: W, height: H }), camera: cameraRect, cameraCrop: whole };
}

/** The arrangement scaled down into a box (never up), with the camera crop in camera pixels. */
export function fitArrangement(layout: TakeLayout, size: CameraSize, screen: Size, camera: Size, box: Size): FittedArrangement {
  const a = arrangeTake(layout, size, screen, camera);
  const f = Math.min(1, box.width / a.width, box.height / a.height);
  const scale = (r: Rect): Rect => ({
    x: Math.round(r.x * f),
    y: Math.round(r.y * f),
    width: Math.max(1, Math.round(r.width * f)),
    height: Math.max(1, Math.round(r.height * f)),
  });
  return {
    width: even(a.width * f),
    height: even(a.height * f),
    screen: scale(a.screen),
    camera: scale(a.camera),
    cameraCrop: {
      x: a.cameraCrop.x * camera.width,
      y: a.cameraCrop.y * camera.height,
      width: a.cameraCrop.width * camera.width,
      height: a.cameraCrop.height * camera.height,
    },
    screenSize: { ...screen },
    cameraSize: { ...camera },
  };
}
