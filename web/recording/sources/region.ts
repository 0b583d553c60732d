// A region of a captured picture, as fractions of it, and the pixel rectangle it crops.

export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const WHOLE_PICTURE: Region = { x: 0, y: 0, width: 1, height: 1 };

/** A missing region, or one within 0.001 of the whole picture, means no region. */
export function effectiveRegion(region: Region | null | undefined): Region | null {
  if (!region) return null;
  const near = (a: number, b: number) => Math.abs(a - b) <= 0.001;
  if (near(region.x, 0) && near(region.y, 0) && near(region.width, 1) && near(region.height, 1)) return null;
  return region;
}

const evenDown = (value: number) => 2 * Math.floor(value / 2);

/** The rectangle in pixels of a W × H picture, every value an even number, at least 2 × 2 and inside the picture. */
export function cropRect(region: Region, width: number, height: number): Region {
  const x = Math.min(evenDown(region.x * width), Math.max(0, width - 2));
  const y = Math.min(evenDown(region.y * height), Math.max(0, height - 2));
  return {
    x,
    y,
    width: Math.max(2, Math.min(evenDown(region.width * width), width - x)),
    height: Math.max(2, Math.min(evenDown(region.height * height), height - y)),
  };
}
