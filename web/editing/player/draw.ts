// Drawing titles, question cards, pictures, masks and vignettes into PNG
// pictures, for the export and for the player's canvases.
import { t } from "../../i18n/index";
import { isScorable } from "../project/flow/questions";
import type { Item, QuestionStep, Transform } from "../project/model";
import { captionTextStyle } from "../project/tables";
import { cardStyle, type CardStyle } from "./card-style";
import { cssFont, loadFonts, SYSTEM_FONT } from "./fonts";

export class DrawError extends Error {
  override name = "DrawError";
}

type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
export type Surface = { canvas: OffscreenCanvas | HTMLCanvasElement; ctx: Ctx };

/** A 2D drawing surface of w × h pixels. */
export function surface(width: number, height: number): Surface {
  const w = Math.max(1, Math.round(width));
  const h = Math.max(1, Math.round(height));
  let canvas: OffscreenCanvas | HTMLCanvasElement | undefined;
  if (typeof OffscreenCanvas !== "undefined") canvas = new OffscreenCanvas(w, h);
  else if (typeof document !== "undefined") {
    canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
  }
  const ctx = canvas?.getContext("2d") as Ctx | null | undefined;
  if (!canvas || !ctx) throw new DrawError(t("Can't draw here (no 2D canvas)."));
  return { canvas, ctx };
}

/** The surface as a PNG picture. */
export async function pngOf({ canvas }: Surface): Promise<Blob> {
  try {
    const blob =
      "convertToBlob" in canvas
        ? await canvas.convertToBlob({ type: "image/png" })
        : await new Promise<Blob | null>((done) => (canvas as HTMLCanvasElement).toBlob(done, "image/png"));
    if (blob) return blob;
  } catch {
    // Told below.
  }
  throw new DrawError(t("Couldn't make an image."));
}

/** A picture from its bytes, ready to draw. */
export async function readPicture(blob: Blob): Promise<ImageBitmap> {
  try {
    return await createImageBitmap(blob);
  } catch {
    throw new DrawError(t("Couldn't read an image."));
  }
}

export function roundRect(ctx: Ctx, x: number, y: number, w: number, h: number, r: number): void {
  const radius = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + radius, y);
  ctx.arcTo(x + w, y, x + w, y + h, radius);
  ctx.arcTo(x + w, y + h, x, y + h, radius);
  ctx.arcTo(x, y + h, x, y, radius);
  ctx.arcTo(x, y, x + w, y, radius);
  ctx.closePath();
}

interface Line {
  text: string;
  size: number;
  weight: number;
  /** Index of the line's first word in the whole text. */
  firstWord: number;
}

function wrap(ctx: Ctx, paragraph: string, width: number, font: string): string[] {
  ctx.font = font;
  const words = paragraph.split(/\s+/).filter(Boolean);
  if (!words.length) return [""];
  const lines: string[] = [];
  let line = "";
  for (const word of words) {
    const next = line ? `${line} ${word}` : word;
    if (line && ctx.measureText(next).width > width) {
      lines.push(line);
      line = word;
    } else line = next;
  }
  lines.push(line);
  return lines;
}

/** How many characters of `line` a reveal of `shown` letters (not counting white space) or words leaves visible. */
function revealed(line: string, before: { letters: number; words: number }, reveal: Item["reveal"]): string {
  if (!reveal) return line;
  if (reveal.by === "words") {
    const words = line.split(" ").filter(Boolean);
    const left = Math.max(0, reveal.count - before.words);
    return words.slice(0, left).join(" ");
  }
  let left = Math.max(0, reveal.count - before.letters);
  let out = "";
  for (const c of line) {
    if (/\s/.test(c)) out += c;
    else if (left-- > 0) out += c;
    else break;
  }
  return out.trimEnd();
}

/** A title's text drawn into a picture of its box, for a frame whose short side is `short` pixels. */
export async function drawTitle(item: Item, width: number, height: number, short: number): Promise<Blob> {
  const style = { ...captionTextStyle, ...item.style };
  await loadFonts(style, item.text ?? "");
  const s = surface(width, height);
  paintTitle(s.ctx, item, width, height, short);
  return pngOf(s);
}

/** Paints a title onto a context of w × h pixels. */
export function paintTitle(ctx: Ctx, item: Item, width: number, height: number, short: number): void {
  const style = { ...captionTextStyle, ...item.style };
  const z = Math.max(4, style.size * short);
  const pad = 0.3 * z;
  const lines: Line[] = [];
  let word = 0;
  (item.text ?? "").split("\n").forEach((paragraph, p) => {
    const small = style.smallLines && p > 0;
    const size = small ? 0.7 * z : z;
    const weight = small ? 400 : Number(style.weight) || 400;
    for (const text of wrap(ctx, paragraph.replace(/\s+/g, " ").trim(), width - 2 * pad, cssFont(style, size, weight))) {
      lines.push({ text, size, weight, firstWord: word });
      word += text.split(" ").filter(Boolean).length;
    }
  });
  const blockHeight = lines.reduce((sum, line) => sum + 1.2 * line.size, 0);
  let y: number;
  if (item.caption?.anchor === "bottom") y = height - 0.15 * z - blockHeight;
  else if (item.caption?.anchor === "top") y = 0.15 * z;
  else y = (height - blockHeight) / 2;
  const align = style.align === "left" || style.align === "right" ? style.align : "center";
  const xOf = (w: number) => (align === "left" ? pad : align === "right" ? width - pad - w : (width - w) / 2);

  const widths = lines.map((line) => {
    ctx.font = cssFont(style, line.size, line.weight);
    return ctx.measureText(line.text).width;
  });
  const widest = Math.max(0, ...widths);
  if (style.background && !/^#[0-9a-fA-F]{6}00$/.test(style.background) && lines.some((l) => l.text)) {
    ctx.fillStyle = style.background;
    roundRect(ctx, xOf(widest) - pad, y - pad, widest + 2 * pad, blockHeight + 2 * pad, pad / 2);
    ctx.fill();
  }
  const before = { letters: 0, words: 0 };
  ctx.textBaseline = "middle";
  lines.forEach((line, i) => {
    ctx.font = cssFont(style, line.size, line.weight);
    const lineY = y + 0.6 * line.size * 1.2;
    const x = xOf(widths[i]!);
    const shown = revealed(line.text, before, item.reveal);
    before.letters += line.text.replace(/\s/g, "").length;
    before.words += line.text.split(" ").filter(Boolean).length;
    const parts = item.caption?.highlight ? line.text.split(" ") : [shown];
    let px = x;
    parts.forEach((part, k) => {
      const text = item.caption?.highlight ? part + (k < parts.length - 1 ? " " : "") : part;
      const highlighted = item.caption?.highlight?.word === line.firstWord + k;
      ctx.save();
      if (style.shadow) {
        ctx.shadowColor = "rgba(0, 0, 0, 0.65)";
        ctx.shadowBlur = 0.15 * z;
        ctx.shadowOffsetY = 0.04 * z;
      }
      if (style.outline) {
        ctx.strokeStyle = style.outline;
        ctx.lineWidth = 0.16 * line.size;
        ctx.lineJoin = "round";
        ctx.strokeText(text, px, lineY);
      }
      ctx.fillStyle = highlighted ? item.caption!.highlight!.color : style.color;
      ctx.fillText(text, px, lineY);
      ctx.restore();
      px += ctx.measureText(text).width;
    });
    y += 1.2 * line.size;
  });
}

/**
 * Draws `picture` into a w × h box by the item's fit, crop, turns and mirroring, clipped to its radius.
 * A source without its own width and height (a video frame) gives its size in `natural`.
 */
export function paintPicture(
  ctx: Ctx,
  source: CanvasImageSource,
  transform: Partial<Transform>,
  width: number,
  height: number,
  radiusPx = 0,
  natural?: { width: number; height: number },
): void {
  const picture = natural ?? (source as unknown as { width: number; height: number });
  const turns = (((Math.round(transform.turns ?? 0) % 4) + 4) % 4) || 0;
  const crop = transform.crop ?? { top: 0, right: 0, bottom: 0, left: 0 };
  const sx = picture.width * crop.left;
  const sy = picture.height * crop.top;
  const sw = Math.max(1, picture.width * (1 - crop.left - crop.right));
  const sh = Math.max(1, picture.height * (1 - crop.top - crop.bottom));
  const [tw, th] = turns % 2 ? [sh, sw] : [sw, sh];
  const k = transform.fit === "cover" ? Math.max(width / tw, height / th) : Math.min(width / tw, height / th);
  ctx.save();
  if (radiusPx > 0) {
    roundRect(ctx, 0, 0, width, height, radiusPx);
    ctx.clip();
  }
  ctx.translate(width / 2, height / 2);
  ctx.rotate((turns * Math.PI) / 2);
  if (transform.mirrored) ctx.scale(turns % 2 ? 1 : -1, turns % 2 ? -1 : 1);
  ctx.drawImage(source, sx, sy, sw, sh, (-sw * k) / 2, (-sh * k) / 2, sw * k, sh * k);
  ctx.restore();
}

/** An image item's picture at w × h; parts left transparent are filled with `keyColor` when given. */
export async function drawPicture(picture: ImageBitmap, item: Item, width: number, height: number, keyColor?: string): Promise<Blob> {
  const s = surface(width, height);
  if (keyColor) {
    s.ctx.fillStyle = keyColor;
    s.ctx.fillRect(0, 0, width, height);
  }
  paintPicture(s.ctx, picture, item.transform ?? { fit: "contain" }, width, height, (item.transform?.radius ?? 0) * height);
  return pngOf(s);
}

/** Black with a white rounded rectangle: the alpha of a rounded item. */
export function drawMask(width: number, height: number, radiusPx: number): Promise<Blob> {
  const s = surface(width, height);
  s.ctx.fillStyle = "#000000";
  s.ctx.fillRect(0, 0, width, height);
  s.ctx.fillStyle = "#ffffff";
  roundRect(s.ctx, 0, 0, width, height, radiusPx);
  s.ctx.fill();
  return pngOf(s);
}

export const drawBlank = (width: number, height: number): Promise<Blob> => pngOf(surface(width, height));

/** The vignette's darkness at distance `d` from the centre (corners at 1). */
export const vignetteCurve = (strength: number, d: number): number => {
  const c = Math.min(1, Math.max(0, (d - 0.4) / 0.6));
  return (strength / 100) * c * c * (3 - 2 * c);
};

/** A black picture 2 px larger than the box, its alpha the vignette curve. */
export const drawVignette = (width: number, height: number, strength: number): Promise<Blob> => pngOf(vignetteSurface(width, height, strength));

/** The vignette picture on a surface of its own. */
export function vignetteSurface(width: number, height: number, strength: number): Surface {
  const w = Math.round(width) + 2;
  const h = Math.round(height) + 2;
  const s = surface(w, h);
  const image = s.ctx.createImageData(w, h);
  const cx = w / 2;
  const cy = h / 2;
  const far = Math.hypot(cx, cy);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const a = vignetteCurve(strength, Math.hypot(x + 0.5 - cx, y + 0.5 - cy) / far);
      image.data[(y * w + x) * 4 + 3] = Math.round(a * 255);
    }
  }
  s.ctx.putImageData(image, 0, 0);
  return s;
}

const margin = (short: number) => 0.04 * short;

/** Where a panel of pw × ph goes inside the frame's margins. */
export function panelPlace(style: CardStyle, width: number, height: number, pw: number, ph: number) {
  const m = margin(Math.min(width, height));
  const p = style.position;
  const x = p.endsWith("left") ? m : p.endsWith("right") ? width - m - pw : (width - pw) / 2;
  const y = p.startsWith("top") ? m : p.startsWith("bottom") ? height - m - ph : (height - ph) / 2;
  return { x, y };
}

/** A question card as a picture of the frame's size. */
export async function drawCard(
  step: QuestionStep,
  showAnswer: boolean,
  width: number,
  height: number,
  backdrop: ImageBitmap | undefined,
  color: string,
  transparent: boolean,
): Promise<Blob> {
  const style = cardStyle(step.style);
  const q = step.interaction;
  const font = style.font || SYSTEM_FONT;
  if (style.font) {
    const texts = [q.question, q.text, q.button, ...(q.choices ?? []).map((c) => c.text), "Question Answer"].filter(Boolean).join(" ");
    for (const weight of [400, 600, 700]) await loadFonts({ font: style.font, weight }, texts);
  }
  const s = surface(width, height);
  const ctx = s.ctx;
  const short = Math.min(width, height);
  if (!transparent) {
    ctx.fillStyle = color;
    ctx.fillRect(0, 0, width, height);
    if (backdrop) paintPicture(ctx, backdrop, { fit: "cover" }, width, height);
    ctx.fillStyle = `rgba(0, 0, 0, ${style.dim})`;
    ctx.fillRect(0, 0, width, height);
  }
  const u = short / 100;
  const k = u * style.scale;
  const pw = Math.min(style.width * width, height * style.width * 1.75, width - 2 * margin(short));
  const pad = 5 * u;
  const textSize = 5 * k;
  const labelSize = 3.2 * k;
  const ink = style.color;
  const label = style.ownColors ? withAlpha(ink, 0.75) : "#4b5563";
  const muted = style.ownColors ? withAlpha(ink, 0.6) : "#6b7280";
  const tile = style.ownColors ? withAlpha(ink, 0.08) : "#f3f4f6";
  const inner = pw - 2 * pad;
  const fontOf = (size: number, weight: number) => `${weight} ${size}px ${font}`;

  // Blocks are laid out first, then drawn inside the panel.
  type Block = { height: number; paint: (x: number, y: number) => void };
  const blocks: Block[] = [];
  const textBlock = (text: string, size: number, weight: number, fill: string) => {
    const lines = text.split("\n").flatMap((p) => wrap(ctx, p, inner, fontOf(size, weight)));
    blocks.push({
      height: lines.length * size * 1.3,
      paint: (x, y) => {
        ctx.font = fontOf(size, weight);
        ctx.fillStyle = fill;
        ctx.textBaseline = "top";
        lines.forEach((line, i) => {
          const w = ctx.measureText(line).width;
          const lx = style.align === "center" ? x + (inner - w) / 2 : style.align === "right" ? x + inner - w : x;
          ctx.fillText(line, lx, y + i * size * 1.3);
        });
      },
    });
  };
  const gap = 1.5 * k;
  const answerShows = showAnswer && isScorable(q);
  textBlock(answerShows ? t("Answer") : t("Question"), labelSize, 600, label);
  if (q.kind === "multiple-choice") {
    textBlock(q.question ?? "", textSize, 700, ink);
    const choices = q.choices ?? [];
    const perRow = style.choices === "grid" ? 2 : style.choices === "row" ? Math.max(1, choices.length) : 1;
    const tileW = (inner - gap * (perRow - 1)) / perRow;
    const tileH = textSize * 1.3 + 3 * k;
    for (let r = 0; r < choices.length; r += perRow) {
      const row = choices.slice(r, r + perRow);
      blocks.push({
        height: tileH,
        paint: (x, y) => {
          row.forEach((choice, j) => {
            const n = r + j;
            const right = showAnswer && choice.correct;
            const tx = x + j * (tileW + gap);
            ctx.fillStyle = right ? "#d9f2e0" : tile;
            roundRect(ctx, tx, y, tileW, tileH, 1.5 * k);
            ctx.fill();
            if (right) {
              ctx.strokeStyle = "#1f7a3d";
              ctx.lineWidth = 0.4 * k;
              ctx.stroke();
            }
            ctx.font = fontOf(textSize * 0.8, 400);
            ctx.fillStyle = right ? "#111827" : showAnswer ? muted : ink;
            ctx.textBaseline = "middle";
            const text = `${String.fromCharCode(65 + (n % 26))}.  ${choice.text || t("Choice {n + 1}", [n + 1])}${right ? "  ✓" : ""}`;
            ctx.fillText(text, tx + 1.5 * k, y + tileH / 2, tileW - 3 * k);
          });
        },
      });
    }
  } else if (q.kind === "fill-blank") {
    const text = (q.text ?? "").replace(/\[\[([^\]]*)\]\]/g, (_m, id: string) => {
      const blank = q.blanks?.find((b) => b.id === id);
      return showAnswer && blank?.accept[0] ? `[${blank.accept[0]}]` : "________";
    });
    textBlock(text, textSize, 600, ink);
  } else {
    textBlock(q.text ?? q.question ?? "", textSize, 600, ink);
    const bh = 0.8 * textSize + 3 * k;
    blocks.push({
      height: bh,
      paint: (x, y) => {
        ctx.font = fontOf(textSize * 0.8, 600);
        const caption = q.button || t("Continue");
        const bw = ctx.measureText(caption).width + 6 * k;
        ctx.fillStyle = style.ownColors ? ink : "#0369a1";
        roundRect(ctx, x, y, bw, bh, bh / 2);
        ctx.fill();
        ctx.fillStyle = style.ownColors ? style.panel : "#ffffff";
        ctx.textBaseline = "middle";
        ctx.fillText(caption, x + 3 * k, y + bh / 2);
      },
    });
  }
  const content = blocks.reduce((sum, b) => sum + b.height, 0) + gap * (blocks.length - 1);
  const ph = Math.min(content + 2 * pad, height - 2 * margin(short));
  const { x, y } = panelPlace(style, width, height, pw, ph);
  ctx.fillStyle = style.panel;
  roundRect(ctx, x, y, pw, ph, 2 * u);
  ctx.fill();
  ctx.save();
  roundRect(ctx, x, y, pw, ph, 2 * u);
  ctx.clip();
  let at = y + pad;
  for (const block of blocks) {
    block.paint(x + pad, at);
    at += block.height + gap;
  }
  ctx.restore();
  return pngOf(s);
}

function withAlpha(color: string, alpha: number): string {
  const hex = color.length === 4 ? [...color.slice(1)].map((c) => c + c).join("") : color.slice(1, 7);
  return `#${hex}${Math.round(alpha * 255)
    .toString(16)
    .padStart(2, "0")}`;
}
