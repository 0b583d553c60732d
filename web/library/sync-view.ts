// What the library's views show and offer of the sync, which lives in the cloud area above the
// library: the cloud area registers itself here when its engine starts.

export interface SyncMark {
  icon: string;
  words: string;
}

export interface SyncMenuEntry {
  label: string;
  run?: () => unknown;
  disabled?: boolean;
  /** A heading above indented entries (the clouds to choose from). */
  children?: SyncMenuEntry[];
}

export interface LibrarySync {
  /** The mark of an item or folder at `path` (a take or folder stands for everything in it); null when local. */
  mark(path: string, isFile: boolean): SyncMark | null;
  isCloudOnly(path: string): boolean;
  download(path: string): Promise<void>;
  itemEntries(path: string, isFile: boolean): SyncMenuEntry[];
  folderEntries(path: string): SyncMenuEntry[];
  /** Entries for the ticked paths in selection mode. */
  selectionEntries(paths: readonly string[]): SyncMenuEntry[];
  /** Whether the filter narrows what is shown, and whether it shows the item at `path`. */
  filtering(): boolean;
  shows(path: string, isFile: boolean): boolean;
  /** The clouds a new file may sync to, and the choice a new file gets unless the user picks. */
  destinations(): { space: string; name: string }[];
  uploadChoice(): { toCloud: boolean; space: string | null };
  /** Hands newly added files to the sync with the user's choice (failures are ignored). */
  place(paths: readonly string[], choice: { toCloud: boolean; space: string | null }): Promise<void>;
}

let registered: LibrarySync | undefined;

export function registerLibrarySync(sync: LibrarySync): void {
  registered = sync;
}

export function librarySync(): LibrarySync | undefined {
  return registered;
}
