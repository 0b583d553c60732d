// The open project, as the main page's close and hide handling sees it. No
// project can be opened yet, so nothing is ever unsaved.

let queue: Promise<void> = Promise.resolve();

export const projectEditor = {
  /** A project is open and differs from what was last saved. */
  dirty: false,
  /** Writes the open project after any save already queued. */
  save(): Promise<void> {
    queue = queue.then(() => undefined);
    return queue;
  },
  /** Resolves when no save is queued or running. */
  settled(): Promise<void> {
    return queue;
  },
};
