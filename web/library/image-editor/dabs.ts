// Where a stroke puts its dabs: one at the first point, then one each time the
// distance travelled reaches the spacing, the remainder carried to the next segment.

export interface StrokePoint {
  x: number;
  y: number;
  /** 0..1; a mouse reports 0.5 or 1. */
  pressure: number;
  /** The pen's azimuth in radians, when it reports one. */
  azimuth?: number;
}

export interface Dab extends StrokePoint {
  /** The direction of travel in radians (0 for the first dab). */
  direction: number;
}

export class DabPlacer {
  #last: StrokePoint | null = null;
  #travelled = 0;
  #spacing = 1;

  /** `spacing` gives the spacing after a dab. */
  constructor(private readonly spacing: (dab: Dab) => number) {}

  /** The dabs the stroke gains with the point. */
  add(point: StrokePoint): Dab[] {
    const last = this.#last;
    if (!last) {
      this.#last = point;
      const dab: Dab = { ...point, direction: 0 };
      this.#spacing = this.spacing(dab);
      return [dab];
    }
    const dx = point.x - last.x;
    const dy = point.y - last.y;
    const length = Math.hypot(dx, dy);
    if (length < 0.01) return [];
    const direction = Math.atan2(dy, dx);
    const dabs: Dab[] = [];
    let at = 0;
    for (;;) {
      const need = this.#spacing - this.#travelled;
      if (at + need > length) break;
      at += need;
      const f = at / length;
      const dab: Dab = {
        x: last.x + dx * f,
        y: last.y + dy * f,
        pressure: last.pressure + (point.pressure - last.pressure) * f,
        azimuth: point.azimuth,
        direction,
      };
      dabs.push(dab);
      this.#travelled = 0;
      this.#spacing = this.spacing(dab);
    }
    this.#travelled += length - at;
    this.#last = point;
    return dabs;
  }
}

export type PressureUse = "size" | "opacity" | "both" | "off";
export type Follow = "fixed" | "pen" | "stroke";

export interface BrushSettings {
  size: number;
  hardness: number;
  opacity: number;
  angle: number;
  roundness: number;
  follow: Follow;
  pressure: PressureUse;
}

/** The dab's size, alpha and turn (radians) for a brush or eraser. */
export function dabLook(brush: BrushSettings, dab: Dab): { size: number; alpha: number; angle: number } {
  const bySize = brush.pressure === "size" || brush.pressure === "both";
  const byAlpha = brush.pressure === "opacity" || brush.pressure === "both";
  let angle = 0;
  if (brush.roundness < 1) {
    angle = (brush.angle * Math.PI) / 180;
    if (brush.follow === "pen" && dab.azimuth !== undefined) angle += dab.azimuth;
    if (brush.follow === "stroke") angle += dab.direction;
  }
  return {
    size: bySize ? brush.size * Math.max(0.08, dab.pressure) : brush.size,
    alpha: byAlpha ? Math.max(0.02, dab.pressure) : 1,
    angle,
  };
}

/** The distance between a brush's dabs of the size. */
export const brushSpacing = (size: number, hardness: number) => Math.max(0.5, size * (hardness > 0.7 ? 0.08 : 0.12));

export type RetouchTool = "smudge" | "blur" | "dodge" | "burn";
export const retouchSpacing = (tool: RetouchTool, size: number) => Math.max(1, size * (tool === "smudge" ? 0.05 : 0.12));
