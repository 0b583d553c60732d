// The page's one view of the library as trees: the media sections, the renders,
// scripts, projects and the trash, rebuilt whole from the library store when
// its version moves on. After each build it checks new video files for
// sound-only content and keeps every medium in the section of its kind.
import { reactive } from "../../base/reactive";
import { library } from "../library";
import { libraryStore } from "../library-store";
import { PROJECTS, SCRIPTS, sectionFolders, type SectionKey } from "../paths";
import type { TrashedItem } from "../trash";
import { audioOnlyKey, isAudioOnlyReader } from "./audio-only";
import {
  arrangeRecordings,
  buildFileTree,
  buildMediaTree,
  isProjectName,
  isScriptName,
  mergeCloudOnly,
  recordingsRoot,
  videoKind,
  type AudioOnlyAnswer,
  type CloudOnlyFile,
  type Lister,
} from "./build-tree";
import { fileKind } from "./kinds";
import { planSort, stepKey, stepsToTry, type SortStep } from "./sort-plan";
import type { SortContext } from "./sort-media";
import { allItems, emptyNode, findFolder, type FileItem, type MediaItem, type TreeNode } from "./types";

interface TreeState {
  media: TreeNode;
  renders: MediaItem[];
  scripts: TreeNode<FileItem>;
  projects: TreeNode<FileItem>;
  trash: TrashedItem[];
  loaded: boolean;
  /** The library store's version the trees were built for. */
  version: number;
}

export interface TreeSources {
  lib: Lister & { openReader: ReturnType<typeof library>["openReader"] };
  version(): number;
  writing(): ReadonlySet<string>;
  ready(): Promise<void>;
  listTrash(): Promise<TrashedItem[]>;
  sortContext(): Promise<SortContext>;
}

const storeSources = (tree: LibraryTree): TreeSources => ({
  get lib() {
    return library();
  },
  version: () => libraryStore.version,
  writing: () => libraryStore.writing,
  ready: () => libraryStore.ready(),
  listTrash: () => libraryStore.listTrash(),
  sortContext: async () =>
    (await import("./sort-media")).storeContext({
      downloading: (path) => tree.downloading(path),
      cloudOnly: (path) => tree.cloudOnly().some(([p]) => p === path),
    }),
});

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export class LibraryTree {
  readonly #state = reactive<TreeState>({
    media: emptyNode(recordingsRoot.path),
    renders: [],
    scripts: emptyNode<FileItem>(SCRIPTS),
    projects: emptyNode<FileItem>(PROJECTS),
    trash: [],
    loaded: false,
    version: -1,
  });
  #sources: TreeSources;
  /** The whole Recordings tree, renders included, as the sorting plans over it. */
  #whole: TreeNode = emptyNode(recordingsRoot.path);
  #loading: Promise<void> | undefined;
  #sorting = false;
  #detecting = false;
  readonly #tried = new Set<string>();
  readonly #audioOnly = new Map<string, boolean>();
  readonly #checked = new Set<string>();

  /** Supplied by the sync engine: files that exist only in the cloud. */
  cloudOnly: () => CloudOnlyFile[] = () => [];
  /** Supplied by the sync engine: whether a path is being downloaded (its sorting waits). */
  downloading: (path: string) => boolean = () => false;

  constructor(sources?: TreeSources) {
    this.#sources = sources ?? storeSources(this);
  }

  get media(): TreeNode {
    return this.#state.media;
  }
  get renders(): MediaItem[] {
    return this.#state.renders;
  }
  get scripts(): TreeNode<FileItem> {
    return this.#state.scripts;
  }
  get projects(): TreeNode<FileItem> {
    return this.#state.projects;
  }
  get trash(): TrashedItem[] {
    return this.#state.trash;
  }
  get loaded(): boolean {
    return this.#state.loaded;
  }
  get version(): number {
    return this.#state.version;
  }

  section(key: SectionKey): TreeNode {
    return findFolder(this.#state.media, sectionFolders[key]) ?? emptyNode(sectionFolders[key]);
  }
  get video(): TreeNode {
    return this.section("video");
  }
  get audio(): TreeNode {
    return this.section("audio");
  }
  get images(): TreeNode {
    return this.section("images");
  }
  get allMedia(): MediaItem[] {
    return allItems(this.#state.media);
  }
  get allScripts(): FileItem[] {
    return allItems(this.#state.scripts);
  }

  /** The cached audio-only answer of a video file. */
  readonly answer: AudioOnlyAnswer = (path, size, modified) => {
    const key = audioOnlyKey(path, size, modified);
    return key === undefined ? undefined : this.#audioOnly.get(key);
  };

  /** The cached answer, else reads the file. */
  async isAudioOnly(entry: { path: string; sizeBytes?: number; modifiedMs?: number }): Promise<boolean> {
    const key = audioOnlyKey(entry.path, entry.sizeBytes, entry.modifiedMs);
    const known = key === undefined ? undefined : this.#audioOnly.get(key);
    if (known !== undefined) return known;
    const found = await isAudioOnlyReader(() => this.#sources.lib.openReader(entry.path));
    if (key !== undefined) this.#audioOnly.set(key, found);
    return found;
  }

  /** Brings the trees up to the library store's version, trying up to five times. */
  async refresh(): Promise<void> {
    for (let attempt = 0; attempt < 5; attempt++) {
      const version = this.#sources.version();
      if (this.#state.loaded && this.#state.version === version) return;
      this.#loading ??= this.#load(version).finally(() => (this.#loading = undefined));
      try {
        await this.#loading;
      } catch {
        await wait(100);
      }
    }
  }

  async #load(version: number): Promise<void> {
    await this.#sources.ready();
    const lib = this.#sources.lib;
    const [whole, scripts, projects, trash] = await Promise.all([
      buildMediaTree(lib, recordingsRoot, this.answer),
      buildFileTree(lib, { path: SCRIPTS, name: SCRIPTS }, isScriptName),
      buildFileTree(lib, { path: PROJECTS, name: PROJECTS }, isProjectName),
      this.#sources.listTrash(),
    ]);
    mergeCloudOnly(whole, this.cloudOnly(), this.answer);
    this.#publish(whole);
    this.#state.scripts = scripts;
    this.#state.projects = projects;
    this.#state.trash = trash;
    this.#state.version = version;
    this.#state.loaded = true;
    this.#background(this.#autoSort());
    this.#background(this.#detect());
  }

  readonly #running = new Set<Promise<void>>();

  #background(work: Promise<void>): void {
    const tracked = work.catch(() => undefined).finally(() => this.#running.delete(tracked));
    this.#running.add(tracked);
  }

  /** Resolves once no load, sort or detection is running (for tests and figures). */
  async whenIdle(): Promise<void> {
    while (this.#running.size > 0 || this.#loading) await Promise.all([...this.#running, this.#loading]);
  }

  #publish(whole: TreeNode): void {
    this.#whole = whole;
    const { media, renders } = arrangeRecordings(whole);
    this.#state.media = media;
    this.#state.renders = renders;
  }

  /** Sorts once no other sort runs; the files it moves are seen by the next load, which sorts again. */
  async #autoSort(): Promise<void> {
    if (this.#sorting) return;
    const steps = stepsToTry(planSort(this.#whole), this.#tried, this.#sources.writing());
    if (steps.length === 0) return;
    this.#sorting = true;
    for (const step of steps) this.#tried.add(stepKey(step));
    let deferred: SortStep[] = [];
    try {
      const { sortMedia } = await import("./sort-media");
      deferred = await sortMedia(steps, await this.#sources.sortContext());
    } catch {
      // Sorting is silent: files stay where they are.
    } finally {
      for (const step of deferred) this.#tried.delete(stepKey(step));
      this.#sorting = false;
    }
    await this.refresh();
  }

  /** Checks every video file not checked yet, one at a time; a changed answer relabels the trees and sorts again. */
  async #detect(): Promise<void> {
    if (this.#detecting) return;
    this.#detecting = true;
    let relabel = false;
    try {
      for (;;) {
        const next = allItems(this.#whole).find((item) => {
          if (item.cloudOnly || fileKind(item.path) !== "video") return false;
          const key = audioOnlyKey(item.path, item.sizeBytes, item.modifiedMs);
          return key !== undefined && !this.#audioOnly.has(key) && !this.#checked.has(key);
        });
        if (!next) break;
        this.#checked.add(audioOnlyKey(next.path, next.sizeBytes, next.modifiedMs)!);
        const found = await this.isAudioOnly(next);
        if (videoKind(next.path, found) !== next.kind) relabel = true;
      }
    } finally {
      this.#detecting = false;
    }
    if (!relabel) return;
    this.#publish(this.#relabel(this.#whole));
    this.#background(this.#autoSort());
  }

  #relabel(node: TreeNode): TreeNode {
    const items = node.items.map((item) => {
      if (item.cloudOnly || fileKind(item.path) !== "video") return item;
      const kind = videoKind(item.path, this.answer(item.path, item.sizeBytes, item.modifiedMs));
      return kind === item.kind ? item : { ...item, kind };
    });
    return { ...node, items, folders: node.folders.map((folder) => this.#relabel(folder)) };
  }
}

export const libraryTree = new LibraryTree();
