// Placeholder for the library store: the main page calls these two at start
// and every hour; the store with its trash and recovery comes later.

export const libraryStore = {
  /** Repairs recordings that a crash interrupted; gives how many it found. */
  async recoverRecordings(): Promise<number> {
    return 0;
  },
  /** Deletes what has been in the trash longer than `days`; gives how many. */
  async deleteExpired(_days: number): Promise<number> {
    return 0;
  },
};
