import { clamp, TEXT_SCALE } from "./settings";

// Asks from a joined device (a remote or a phone prompter), checked before they
// touch the prompter: they come from outside this program.

export type PrompterAsk =
  | { do: "start" }
  | { do: "stop" }
  | { do: "speed"; by: number }
  | { do: "line"; by: 1 | -1 }
  | { do: "paragraph"; index: number }
  | { do: "word"; index: number }
  | { do: "size"; by: number };

const isIndex = (value: unknown, below: number): value is number => Number.isInteger(value) && (value as number) >= 0 && (value as number) < below;
const isFinite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** The ask when it is well formed for a script of `words` words and `paragraphs` paragraphs; null otherwise. */
export function checkAsk(ask: unknown, words: number, paragraphs: number): PrompterAsk | null {
  if (!ask || typeof ask !== "object") return null;
  const a = ask as Record<string, unknown>;
  switch (a.do) {
    case "start":
    case "stop":
      return { do: a.do };
    case "speed":
    case "size":
      return isFinite(a.by) ? { do: a.do, by: a.by } : null;
    case "line":
      return a.by === 1 || a.by === -1 ? { do: "line", by: a.by } : null;
    case "paragraph":
      return isIndex(a.index, paragraphs) ? { do: "paragraph", index: a.index } : null;
    case "word":
      return isIndex(a.index, words) ? { do: "word", index: a.index } : null;
    default:
      return null;
  }
}

/** A heard position from a joined device: a word index of this script, else null. */
export function checkHeard(index: unknown, words: number): number | null {
  return isIndex(index, words) ? index : null;
}

/** The text scale after a size ask. */
export function scaledText(scale: number, by: number): number {
  return Math.round(clamp(scale + by * 0.1, TEXT_SCALE.min, TEXT_SCALE.max) * 100) / 100;
}
