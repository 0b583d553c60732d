// How link comments are shown: in threads, each with a label saying where in
// the video or project it was left.
import { t } from "../../i18n/index";
import { clock } from "../viewer/rules";
import type { LinkComment } from "./links";

export interface CommentThread<C = LinkComment> {
  comment: C;
  replies: C[];
}

/** Top-level comments in order, each with its replies in order; replies to a missing comment are dropped. */
export function commentThreads<C extends Pick<LinkComment, "id" | "parentId">>(comments: readonly C[]): CommentThread<C>[] {
  const threads: CommentThread<C>[] = [];
  const byId = new Map<string, CommentThread<C>>();
  for (const comment of comments) {
    if (comment.parentId !== null) continue;
    const thread: CommentThread<C> = { comment, replies: [] };
    threads.push(thread);
    byId.set(comment.id, thread);
  }
  for (const comment of comments) if (comment.parentId !== null) byId.get(comment.parentId)?.replies.push(comment);
  return threads;
}

/** m:ss below an hour, else h:mm:ss, from milliseconds. */
export const clockTime = (ms: number): string => clock(ms / 1000);

/** "At 1:05", "On Intro", "On a step" or "On the whole thing". */
export function placeLabel(comment: Pick<LinkComment, "at" | "stepId">, stepName?: (id: string) => string | undefined): string {
  if (comment.at !== null && Number.isFinite(comment.at)) return t("At {time}", [clockTime(comment.at)]);
  if (comment.stepId !== null) return t("On {step}", [stepName?.(comment.stepId) || t("a step")]);
  return t("On the whole thing");
}
