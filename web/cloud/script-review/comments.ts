import { t } from "../../i18n/index";
import { commentThreads, type CommentThread } from "../share/comments";
import type { ScriptComment } from "./links";
import { quoteNear } from "./text";

// Comments of a review link: threads, counts, what is new, and where each
// one sits in the shared text.

export type { CommentThread };

/** Top-level comments in order with their replies; replies to a missing comment are dropped. */
export const threads = <C extends Pick<ScriptComment, "id" | "parentId">>(comments: readonly C[]) => commentThreads(comments);

export const seenKey = "velmora.scriptComments.seen";

function seenRecord(): Record<string, unknown> {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(seenKey) ?? "{}");
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

/** The creation time of the newest comment the writer has seen on the link; 0 when unknown. */
export function seenTime(token: string): number {
  const value = seenRecord()[token];
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function storeSeenTime(token: string, time: number): void {
  try {
    localStorage.setItem(seenKey, JSON.stringify({ ...seenRecord(), [token]: time }));
  } catch {
    // Storage may be full or off; the count just stays as it is.
  }
}

/** The seen time once every comment has been seen. */
export const allSeen = (seen: number, comments: readonly ScriptComment[]) => comments.reduce((most, c) => Math.max(most, c.createdAt), seen);

export interface CommentCounts {
  unseen: number;
  open: number;
}

export function commentCounts(comments: readonly ScriptComment[], seen: number): CommentCounts {
  let unseen = 0;
  let open = 0;
  for (const c of comments) {
    if (c.resolvedAt !== null) continue;
    if (!c.byOwner && c.createdAt > seen) unseen++;
    if (c.parentId === null) open++;
  }
  return { unseen, open };
}

/** The live line for comments that arrived between two loads, leaving out the reader's own. */
export function newCommentsText(before: readonly Pick<ScriptComment, "id">[], after: readonly Pick<ScriptComment, "id" | "parentId">[], own: ReadonlySet<string>): string {
  const known = new Set(before.map((c) => c.id));
  let comments = 0;
  let replies = 0;
  for (const c of after) {
    if (known.has(c.id) || own.has(c.id)) continue;
    if (c.parentId === null) comments++;
    else replies++;
  }
  const said = comments === 0 ? "" : comments === 1 ? t("{comments} new comment", [comments]) : t("{comments} new comments", [comments]);
  const answered = replies === 0 ? "" : replies === 1 ? t("{replies} new reply", [replies]) : t("{replies} new replies", [replies]);
  if (said && answered) return t("{said} and {answered}.", [said, answered]);
  if (said || answered) return `${said || answered}.`;
  return "";
}

export interface Placement {
  comment: ScriptComment;
  /** Where the quote stands in the plain text; null for the whole script and for quotes no longer in it. */
  start: number | null;
  end: number | null;
}

/** Where each top-level comment's quote stands in the current text. */
export function placeComment(comment: ScriptComment, text: string, revision: number): Placement {
  const quote = comment.quote;
  if (!quote) return { comment, start: null, end: null };
  const anchor = comment.anchor;
  if (anchor && anchor.revision === revision && text.startsWith(quote, anchor.start))
    return { comment, start: anchor.start, end: Math.max(anchor.end, anchor.start + quote.length) };
  const start = quoteNear(text, quote, anchor?.start ?? 0);
  return start === null ? { comment, start: null, end: null } : { comment, start, end: start + quote.length };
}

/** Whole-script comments first, then by place, unplaced quotes last; ties by creation time. */
export function placeComments(comments: readonly ScriptComment[], text: string, revision: number): Placement[] {
  const rank = (p: Placement) => (p.comment.quote === null || p.comment.quote === "" ? -1 : p.start === null ? Number.MAX_SAFE_INTEGER : p.start);
  return comments
    .map((c) => placeComment(c, text, revision))
    .sort((a, b) => rank(a) - rank(b) || a.comment.createdAt - b.comment.createdAt);
}
