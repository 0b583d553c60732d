// The sync as the library's views show it: marks and words per item, the sync entries of the
// item, folder and selection menus, and the library filter.
import { t } from "../../i18n/index";
import type { LibrarySync, SyncMark, SyncMenuEntry } from "../../library/sync-view";
import type { SyncEngine, SyncStatus } from "../sync-engine";
import { syncSpaces } from "./spaces";

function markOf(status: SyncStatus, space: string | null): SyncMark | null {
  // Words name the cloud only when the user has more than one.
  const named = syncSpaces.clouds.length > 1 && space !== null ? syncSpaces.nameOf(space) : null;
  switch (status.kind) {
    case "local":
      return null;
    case "waiting":
      return { icon: "cloud-arrow-up", words: named ? t("Waiting to sync to {name}", [named]) : t("Waiting to sync") };
    case "uploading":
      return { icon: "cloud-arrow-up", words: named ? t("Syncing to {name}", [named]) : t("Syncing") };
    case "synced":
      return { icon: "cloud-check", words: named ? t("Synced to {name}", [named]) : t("Synced") };
    case "cloud":
      return { icon: "cloud", words: named ? t("In {name}. Downloads when you open it.", [named]) : t("In the cloud. Downloads when you open it.") };
    case "downloading":
      return { icon: "cloud-arrow-down", words: named ? t("Downloading from {name}", [named]) : t("Downloading") };
    case "problem":
      return { icon: "cloud-slash", words: status.message || t("Couldn't sync") };
  }
}

/** One entry, or a heading over the clouds to choose from when there are several. */
function cloudChoice(label: string, run: (space: string) => unknown, except: string | null = null): SyncMenuEntry[] {
  const clouds = [...syncSpaces.clouds, ...syncSpaces.refused].filter((c) => c.space !== except);
  const open = clouds.filter((c) => c.open);
  if (clouds.length === 1 && open.length === 1) return [{ label, run: () => run(open[0]!.space) }];
  if (clouds.length === 0) return [];
  return [
    {
      label,
      children: clouds.map((c) => (c.open ? { label: c.name, run: () => run(c.space) } : { label: `${c.name}: ${c.reason ?? ""}`, disabled: true })),
    },
  ];
}

export function libraryView(engine: SyncEngine): LibrarySync {
  const pathsOf = (path: string, isFile: boolean) => (isFile ? [path] : engine.pathsUnder(path));
  return {
    mark(path, isFile) {
      if (!engine.on) return null;
      const paths = pathsOf(path, isFile);
      const status = isFile ? engine.statusOf(path) : engine.statusOfAll(paths);
      return markOf(status, engine.cloudOfAll(paths));
    },
    isCloudOnly: (path) => engine.isCloudOnly(path),
    download: (path) => engine.download(path),
    itemEntries(path, isFile) {
      if (!engine.on) return [];
      const paths = pathsOf(path, isFile);
      const space = engine.cloudOfAll(paths);
      const entries: SyncMenuEntry[] = [];
      if (isFile && engine.isCloudOnly(path)) entries.push({ label: t("Download"), run: () => engine.download(path) });
      entries.push(...cloudChoice(t("Sync now…"), (s) => engine.choose([path], true, s)));
      if (space !== null && syncSpaces.destinations.length > 1)
        entries.push(...cloudChoice(t("Move to another cloud…"), (s) => engine.syncNow([path], s), space));
      if (space !== null) entries.push({ label: t("Keep local"), run: () => engine.keepLocal([path]) });
      return entries;
    },
    folderEntries(path) {
      if (!engine.on) return [];
      return [
        ...cloudChoice(t("Sync everything in it…"), (s) => engine.choose([path], true, s)),
        { label: t("Keep it all local"), run: () => engine.keepLocal([path]) },
      ];
    },
    selectionEntries(paths) {
      if (!engine.on || paths.length === 0) return [];
      return [...cloudChoice(t("Sync…"), (s) => engine.choose(paths, true, s)), { label: t("Keep local"), run: () => engine.keepLocal(paths) }];
    },
    filtering: () => engine.on && syncSpaces.filtering,
    destinations: () => (engine.on ? syncSpaces.destinations.map((c) => ({ space: c.space, name: c.name })) : []),
    uploadChoice: () => syncSpaces.uploadChoice(),
    place: (paths, choice) => engine.place(paths, choice),
    shows(path, isFile) {
      const space = engine.cloudOfAll(pathsOf(path, isFile));
      return syncSpaces.shows(engine.isCloudOnly(path) || space !== null ? space : null);
    },
  };
}
