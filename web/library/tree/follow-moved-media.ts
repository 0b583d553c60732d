// Media moved in the library are followed by whoever names them by path: the
// areas above the library register a follower here (projects rewrite their
// assets), so a move made in the library reaches them without the library
// knowing their files.
import { isWithin, joinPath } from "../paths";

export type MovePair = readonly [from: string, to: string];

/** Answers how many files it rewrote for the moves. */
export type MediaFollower = (moves: readonly MovePair[]) => Promise<number>;

const followers = new Set<MediaFollower>();

/** Adds a follower of media moves; the answer removes it again. */
export function onMediaMoved(follower: MediaFollower): () => void {
  followers.add(follower);
  return () => void followers.delete(follower);
}

/** The new path of `path` when it equals or lies under a moved path; undefined when it didn't move. */
export function movedPath(path: string, pairs: readonly MovePair[]): string | undefined {
  for (const [from, to] of pairs) {
    if (isWithin(path, from) && from !== "") return joinPath(to, path.slice(from.length));
  }
  return undefined;
}

/** Tells every follower about the moves; answers how many files they rewrote in all. */
export async function followMovedMedia(moves: readonly MovePair[]): Promise<number> {
  let rewritten = 0;
  for (const follower of followers) {
    try {
      rewritten += await follower(moves);
    } catch {
      // A follower that fails keeps its old paths; the move itself stands.
    }
  }
  return rewritten;
}
