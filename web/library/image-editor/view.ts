// The drawing view: zoom about a point, the wheel, and the brush size slider.

export interface View {
  zoom: number;
  panX: number;
  panY: number;
}

export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 32;
export const freshView = (): View => ({ zoom: 1, panX: 0, panY: 0 });
export const clampZoom = (zoom: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));

/** The view zoomed to `zoom`, keeping the picture point under (px, py) (offsets from the view's centre) where it is. */
export function zoomAbout(view: View, zoom: number, px: number, py: number): View {
  const next = clampZoom(zoom);
  const k = next / view.zoom;
  return { zoom: next, panX: px - (px - view.panX) * k, panY: py - (py - view.panY) * k };
}

/** The zoom factor of one wheel event (lines count five times as much as pixels). */
export const wheelFactor = (deltaY: number, deltaMode: number) => Math.exp(-deltaY * (deltaMode === 1 ? 0.05 : 0.01));

/** A second finger this soon after a touch stroke began cancels the stroke. */
export const SECOND_FINGER_MS = 400;

export const MAX_BRUSH = 500;
/** The size slider is logarithmic: 0..1000 gives 1..500 pixels. */
export const sliderSize = (position: number) => Math.max(1, Math.round(MAX_BRUSH ** (position / 1000)));
export const sizeSlider = (size: number) => Math.round((1000 * Math.log(Math.max(1, size))) / Math.log(MAX_BRUSH));
/** "[" and "]". */
export const shrinkSize = (size: number) => Math.min(MAX_BRUSH, Math.max(1, Math.round(size / 1.2)));
export const growSize = (size: number) => Math.min(MAX_BRUSH, Math.max(1, Math.round(size * 1.2 + 1)));
