// How link comments are shown: in threads, each with a label saying where in
// the video or project it was left.
import { t } from "../../i18n/index";
import type { LinkComment } from "./links";

export interface CommentThread {
  comment: LinkComment;
  replies: LinkComment[];
}

/** Top-level comments in order, each with its replies in order; replies to a missing comment are dropped. */
export function commentThreads(comments: readonly LinkComment[]): CommentThread[] {
  const threads: CommentThread[] = [];
  const byId = new Map<string, CommentThread>();
  for (const comment of comments) {
    if (comment.parentId !== null) continue;
    const thread = { comment, replies: [] };
    threads.push(thread);
    byId.set(comment.id, thread);
  }
  for (const comment of comments) if (comment.parentId !== null) byId.get(comment.parentId)?.replies.push(comment);
  return threads;
}

/** m:ss below an hour, else h:mm:ss, from milliseconds. */
export function clockTime(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${seconds}` : `${minutes}:${seconds}`;
}

/** "At 1:05", "On Intro", "On a step" or "On the whole thing". */
export function placeLabel(comment: Pick<LinkComment, "at" | "stepId">, stepName?: (id: string) => string | undefined): string {
  if (comment.at !== null && Number.isFinite(comment.at)) return t("At {time}", [clockTime(comment.at)]);
  if (comment.stepId !== null) return t("On {step}", [stepName?.(comment.stepId) || t("a step")]);
  return t("On the whole thing");
}
