// A script travels in pieces small enough for one relay message, named by a revision that tells
// whether a device already holds that exact text.

export function scriptRevision(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return `${hash.toString(36)}-${text.length.toString(36)}`;
}

const pieceJson = (rev: string, i: number, n: number, text: string) => JSON.stringify({ v: 1, t: "piece", rev, i, n, text });

/** The script as "piece" messages (JSON texts), each within `limit` characters. */
export function scriptPieces(rev: string, text: string, limit = 12_000): string[] {
  const budget = limit - pieceJson(rev, 0, 0, "").length - 16;
  if (budget < 16) throw new Error("The message limit is too small.");
  const parts: string[] = [];
  let at = 0;
  while (at < text.length || parts.length === 0) {
    let count = Math.min(budget, text.length - at);
    while (count > 1 && JSON.stringify(text.slice(at, at + count)).length - 2 > budget) count = Math.floor(count / 2);
    // Never end on the first half of a surrogate pair.
    const last = text.charCodeAt(at + count - 1);
    if (count > 1 && last >= 0xd800 && last <= 0xdbff) count--;
    parts.push(text.slice(at, at + count));
    at += count;
    if (text.length === 0) break;
  }
  return parts.map((part, i) => pieceJson(rev, i, parts.length, part));
}

/** Gathers pieces until the text is whole. */
export class PieceAssembler {
  #rev: string | null = null;
  #n = 0;
  #parts = new Map<number, string>();

  add(piece: { rev: string; i: number; n: number; text: string }): string | null {
    if (piece.rev !== this.#rev || piece.n !== this.#n) {
      this.#rev = piece.rev;
      this.#n = piece.n;
      this.#parts.clear();
    }
    this.#parts.set(piece.i, piece.text);
    if (this.#parts.size < this.#n) return null;
    let text = "";
    for (let i = 0; i < this.#n; i++) text += this.#parts.get(i) ?? "";
    this.#rev = null;
    this.#n = 0;
    this.#parts.clear();
    return text;
  }
}
