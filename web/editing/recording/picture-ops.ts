// Turning and mirroring a recording's picture, with its crop turning along,
// and the styles that preview the picture settings on the video element.
import type { PictureSettings } from "./sound-settings";

type Crop = NonNullable<PictureSettings["crop"]>;

const turnCrop = (crop: Crop | undefined, clockwise: boolean): Crop | undefined =>
  crop && (clockwise ? { top: crop.left, right: crop.top, bottom: crop.right, left: crop.bottom } : { top: crop.right, right: crop.bottom, bottom: crop.left, left: crop.top });

const withCrop = (p: PictureSettings, crop: Crop | undefined): PictureSettings => {
  const { crop: _old, ...rest } = p;
  return crop ? { ...rest, crop } : rest;
};

export function turnLeft(p: PictureSettings): PictureSettings {
  return withCrop({ ...p, turns: (p.turns + (p.mirrored ? 1 : 3)) % 4 }, turnCrop(p.crop, false));
}

export function turnRight(p: PictureSettings): PictureSettings {
  return withCrop({ ...p, turns: (p.turns + (p.mirrored ? 3 : 1)) % 4 }, turnCrop(p.crop, true));
}

export function mirrorLeftRight(p: PictureSettings): PictureSettings {
  return withCrop({ ...p, mirrored: !p.mirrored }, p.crop && { ...p.crop, left: p.crop.right, right: p.crop.left });
}

export function mirrorTopBottom(p: PictureSettings): PictureSettings {
  return withCrop({ ...p, mirrored: !p.mirrored, turns: (p.turns + 2) % 4 }, p.crop && { ...p.crop, top: p.crop.bottom, bottom: p.crop.top });
}

/** Each side's crop at most, so that a tenth of the picture is always left. */
export const CROP_MOST = 0.45;

/** `p` cropped by `crop` (fractions of the turned picture, rounded to 0.0001); no crop at all when every side is 0. */
export function setCrop(p: PictureSettings, crop: Crop): PictureSettings {
  const side = (v: number) => Math.round(Math.min(CROP_MOST, Math.max(0, Number.isFinite(v) ? v : 0)) * 10_000) / 10_000;
  const next = { top: side(crop.top), right: side(crop.right), bottom: side(crop.bottom), left: side(crop.left) };
  return withCrop(p, next.top || next.right || next.bottom || next.left ? next : undefined);
}

/**
 * The crop, given on the turned and mirrored picture, as an inset of the
 * frame before it is turned: the preview clips the video element there.
 */
export function cropInset(p: PictureSettings): Crop | null {
  if (!p.crop) return null;
  let crop: Crop = p.mirrored ? { ...p.crop, left: p.crop.right, right: p.crop.left } : p.crop;
  const turns = ((p.turns % 4) + 4) % 4;
  for (let i = 0; i < turns; i++) crop = turnCrop(crop, false)!;
  return crop;
}

/**
 * The CSS that previews the settings on a video of `width` × `height` shown in
 * a box of the same shape: turned pictures are scaled to fit, mirrored after
 * turning, and the colour adjustments become CSS filters.
 */
export function pictureStyle(p: PictureSettings, width: number, height: number): { transform: string; filter: string } {
  const turns = ((p.turns % 4) + 4) % 4;
  const scale = turns % 2 === 1 && width > 0 && height > 0 ? Math.min(width / height, height / width) : 1;
  const parts = [`${p.mirrored ? "scaleX(-1) " : ""}rotate(${turns * 90}deg)`, scale !== 1 ? `scale(${+scale.toFixed(4)})` : ""];
  const { brightness, contrast, saturation } = p.adjust;
  const filter = [
    brightness ? `brightness(${+(2 ** (brightness / 100)).toFixed(4)})` : "",
    contrast ? `contrast(${+(1 + contrast / 100).toFixed(4)})` : "",
    saturation ? `saturate(${+(1 + saturation / 100).toFixed(4)})` : "",
  ].filter(Boolean);
  return { transform: parts.filter(Boolean).join(" "), filter: filter.join(" ") };
}
