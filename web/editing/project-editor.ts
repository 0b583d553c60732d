// The page's one open project: the record being edited, the version last
// written, undo and redo, drafts, the selection the screens share, and saving
// (1.5 s after the last edit, never while a pointer is held, every write in
// one chain). A generation number, raised by every open, create and close,
// keeps late results of an earlier project from touching the current one.
import { keepOpenProject } from "../base/keep-project";
import { toast } from "../base/notices";
import { t } from "../i18n/index";
import { reactive } from "../base/reactive";
import { library } from "../library/library";
import { libraryStore } from "../library/library-store";
import type { ProjectActions } from "../library/project-actions";
import { baseName, isWithin, joinPath, PROJECTS } from "../library/paths";
import { readTakeFile } from "../library/take-file";
import { AutosaveScheduler } from "./project/autosave";
import { defaultSettings, newProject, partsTimeline, sceneFromTake as buildSceneFromTake, type PartsTiming } from "./project/create";
import { applyEdit, EditError, type EditOperation } from "./project/edits/apply";
import { readProject, writeProject } from "./project/file";
import { scenes } from "./project/items";
import { assetCaptions, probeAsset } from "./project/media";
import { isRecord, own, type Asset, type OutputMode, type Project, type SceneStep } from "./project/model";
import { projectProblems, type Problem } from "./project/problems";
import { loadProject, PROJECT_SUFFIX, projectName, saveProject, uniqueProjectPath } from "./project/project-files";
import { shapeSize } from "./project/shapes";

const HISTORY = 100;

interface Draft {
  before: Project;
  past: Project[];
  future: Project[];
  keep: EditOperation[];
  changes: number;
}

interface EditorState {
  path: string | null;
  project: Project | null;
  saved: Project | null;
  selectedNode: string | null;
  selectedItem: string | null;
  selectedSoundtrack: string | null;
  clipboard: unknown;
  playhead: number;
  nowPlaying: { node: string; at: number } | null;
  previewing: boolean;
  error: string | null;
  busy: boolean;
  saving: boolean;
  saveFailed: boolean;
  past: Project[];
  future: Project[];
  draft: Draft | null;
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

class ProjectEditor {
  readonly #s = reactive<EditorState>({
    path: null,
    project: null,
    saved: null,
    selectedNode: null,
    selectedItem: null,
    selectedSoundtrack: null,
    clipboard: null,
    playhead: 0,
    nowPlaying: null,
    previewing: false,
    error: null,
    busy: false,
    saving: false,
    saveFailed: false,
    past: [],
    future: [],
    draft: null,
  });
  #generation = 0;
  #busyCount = 0;
  #gesture = false;
  readonly autosave = new AutosaveScheduler({
    fire: () => void this.save(),
    dirty: () => this.dirty,
    held: () => this.gesture,
    onsaving: (saving) => (this.#s.saving = saving),
  });

  constructor() {
    libraryStore.listen((event) => {
      if (event.kind !== "moved") return;
      this.moved(event.from, event.to);
      void moveProjectMedia([[event.from, event.to]]).catch((error: unknown) => console.warn("Couldn't update projects after a move.", error));
    });
  }

  /** A pointer is held down in the editor; a due autosave waits while it is, and until 1.5 s after it is let go. */
  get gesture(): boolean {
    return this.#gesture;
  }
  set gesture(held: boolean) {
    const released = this.#gesture && !held;
    this.#gesture = held;
    if (released && this.autosave.pending) this.autosave.schedule();
  }

  get path() {
    return this.#s.path;
  }
  get project() {
    return this.#s.project;
  }
  get saved() {
    return this.#s.saved;
  }
  get selectedNode() {
    return this.#s.selectedNode;
  }
  get selectedItem() {
    return this.#s.selectedItem;
  }
  get selectedSoundtrack() {
    return this.#s.selectedSoundtrack;
  }
  get clipboard() {
    return this.#s.clipboard;
  }
  set clipboard(value: unknown) {
    this.#s.clipboard = value;
  }
  get playhead() {
    return this.#s.playhead;
  }
  set playhead(value: number) {
    this.#s.playhead = value;
  }
  get nowPlaying() {
    return this.#s.nowPlaying;
  }
  set nowPlaying(value: { node: string; at: number } | null) {
    this.#s.nowPlaying = value;
  }
  get previewing() {
    return this.#s.previewing;
  }
  set previewing(value: boolean) {
    this.#s.previewing = value;
  }
  get error() {
    return this.#s.error;
  }
  set error(value: string | null) {
    this.#s.error = value;
  }
  get busy() {
    return this.#s.busy;
  }
  get saving() {
    return this.#s.saving;
  }
  get saveFailed() {
    return this.#s.saveFailed;
  }

  /** A project is open and differs from what was last written. */
  get dirty(): boolean {
    return this.#s.project !== null && this.#s.project !== this.#s.saved;
  }
  get canUndo(): boolean {
    const draft = this.#s.draft;
    return draft ? draft.changes > 0 : this.#s.past.length > 0;
  }
  get canRedo(): boolean {
    return this.#s.future.length > 0;
  }
  get undoesTo(): Project | undefined {
    return this.canUndo ? this.#s.past[this.#s.past.length - 1] : undefined;
  }
  get draftChanged(): boolean {
    return (this.#s.draft?.changes ?? 0) > 0;
  }
  get issues(): Problem[] {
    return this.#s.project ? projectProblems(this.#s.project) : [];
  }
  /** The words the editor shows for the state of saving. */
  get saveState(): "Not saved" | "Saving…" | "Saved" {
    if (this.saveFailed || (this.dirty && this.path === null)) return "Not saved";
    if (this.saving || this.dirty) return "Saving…";
    return "Saved";
  }

  // Edits and history.

  apply(op: EditOperation): boolean {
    const project = this.#s.project;
    if (!project) return false;
    let next: Project;
    try {
      next = applyEdit(project, op);
    } catch (error) {
      if (error instanceof EditError) {
        this.#s.error = error.message;
        return false;
      }
      throw error;
    }
    const draft = this.#s.draft;
    this.#s.past = draft ? [...this.#s.past, project] : [...this.#s.past.slice(-(HISTORY - 1)), project];
    this.#s.future = [];
    this.#s.project = next;
    this.#s.error = null;
    if (draft) {
      draft.changes++;
      if (op.op === "media-changed" || op.op === "asset-captions") draft.keep.push(op);
      this.#s.draft = { ...draft };
    }
    if (this.#s.path !== null) this.autosave.schedule();
    return true;
  }

  undo(): void {
    if (!this.canUndo) return;
    const past = this.#s.past;
    this.#s.future = [this.#s.project!, ...this.#s.future];
    this.#s.project = past[past.length - 1]!;
    this.#s.past = past.slice(0, -1);
    const draft = this.#s.draft;
    if (draft) this.#s.draft = { ...draft, changes: draft.changes - 1 };
    this.#checkSelection();
    this.#scheduleIfOpen();
  }

  redo(): void {
    if (!this.canRedo) return;
    const [next, ...rest] = this.#s.future;
    this.#s.past = [...this.#s.past, this.#s.project!];
    this.#s.project = next!;
    this.#s.future = rest;
    const draft = this.#s.draft;
    if (draft) this.#s.draft = { ...draft, changes: draft.changes + 1 };
    this.#checkSelection();
    this.#scheduleIfOpen();
  }

  beginDraft(): void {
    if (!this.#s.project || this.#s.draft) return;
    this.#s.draft = { before: this.#s.project, past: this.#s.past, future: this.#s.future, keep: [], changes: 0 };
    this.#s.future = [];
  }

  commitDraft(): void {
    const draft = this.#s.draft;
    if (!draft) return;
    this.#s.draft = null;
    if (draft.changes > 0) {
      this.#s.past = [...draft.past.slice(-(HISTORY - 1)), draft.before];
      this.#s.future = [];
    } else {
      this.#s.past = draft.past;
      this.#s.future = draft.future;
    }
  }

  discardDraft(): void {
    const draft = this.#s.draft;
    if (!draft) return;
    this.#s.draft = null;
    this.#s.past = draft.past;
    this.#s.future = draft.future;
    if (draft.changes === 0) return;
    let project = draft.before;
    for (const op of draft.keep) {
      try {
        project = applyEdit(project, op);
      } catch (error) {
        if (!(error instanceof EditError)) throw error;
      }
    }
    this.#s.project = project;
    this.#checkSelection();
    this.#scheduleIfOpen();
  }

  #scheduleIfOpen(): void {
    if (this.#s.path !== null) this.autosave.schedule();
  }

  #checkSelection(): void {
    const project = this.#s.project;
    if (this.#s.selectedNode !== null && !project?.flow.nodes.some((step) => step.id === this.#s.selectedNode)) this.#s.selectedNode = null;
    this.#s.selectedItem = null;
    if (this.#s.selectedSoundtrack !== null && !project?.soundtracks.some((s) => s.id === this.#s.selectedSoundtrack)) this.#s.selectedSoundtrack = null;
  }

  select(node: string | null, item: string | null = null): void {
    if (node !== this.#s.selectedNode) this.#s.playhead = 0;
    this.#s.selectedNode = node;
    this.#s.selectedItem = item;
    this.#s.selectedSoundtrack = null;
  }

  selectSoundtrack(id: string | null): void {
    this.#s.selectedNode = null;
    this.#s.selectedItem = null;
    this.#s.selectedSoundtrack = id;
  }

  reveal(id: string): void {
    if (this.#s.project?.soundtracks.some((s) => s.id === id)) this.selectSoundtrack(id);
    else this.select(id);
  }

  // Opening and creating.

  async #guarded<T>(work: () => Promise<T>): Promise<T | undefined> {
    this.#busyCount++;
    this.#s.busy = true;
    try {
      return await work();
    } catch (error) {
      this.#s.error = messageOf(error);
      return undefined;
    } finally {
      if (--this.#busyCount === 0) this.#s.busy = false;
    }
  }

  #startGeneration(path: string | null, record: Project, isSaved: boolean): void {
    this.#generation++;
    this.autosave.cancel();
    Object.assign(this.#s, {
      path,
      project: record,
      saved: isSaved ? record : null,
      saveFailed: false,
      past: [],
      future: [],
      draft: null,
      selectedNode: record.flow.start,
      selectedItem: null,
      selectedSoundtrack: null,
      // Step ids repeat across projects: the time in the last project's step means nothing here.
      playhead: 0,
      nowPlaying: null,
      error: null,
    });
  }

  async open(path: string): Promise<void> {
    await this.#guarded(async () => {
      const record = await loadProject(path);
      this.#startGeneration(path, record, true);
      await this.#bringCaptions(record.assets, false);
    });
  }

  refreshCaptions(): Promise<void> {
    return this.#bringCaptions(this.#s.project?.assets ?? [], false);
  }

  async create(name: string, mode: OutputMode = "render", folder: string = PROJECTS, shape = "wide"): Promise<boolean> {
    const made = await this.#guarded(async () => {
      const path = await uniqueProjectPath(name, folder);
      const settings = { ...defaultSettings(), ...shapeSize(shape) };
      this.#startGeneration(path, newProject(projectName(path), settings, mode), false);
      return true;
    });
    if (!made) return false;
    await this.save();
    return true;
  }

  async createWith(options: {
    name: string;
    mode?: OutputMode;
    folder?: string;
    shape?: string;
    limit?: { seconds: number; name: string };
    parts?: { parts: string[]; music?: string; timing: PartsTiming; clipSound?: boolean; loop?: boolean };
  }): Promise<boolean> {
    if (!(await this.create(options.name, options.mode, options.folder, options.shape))) return false;
    const generation = this.#generation;
    if (options.limit) this.apply({ op: "set-limit", limit: options.limit });
    const parts = options.parts;
    if (parts) {
      const assets: Asset[] = [];
      for (const path of parts.parts) {
        const asset = await this.assetFor(path);
        if (asset) assets.push(asset);
      }
      const music = parts.music ? ((await this.assetFor(parts.music)) ?? undefined) : undefined;
      if (generation !== this.#generation || !this.#s.project) return false;
      const first = this.#s.project.flow.nodes[0] as SceneStep;
      this.apply({ op: "put-node", node: { ...first, timeline: partsTimeline(assets, parts.timing, music, parts.clipSound ?? true, parts.loop ?? false) } });
    }
    if (generation !== this.#generation) return false;
    this.#s.past = [];
    this.#s.future = [];
    await this.save();
    return true;
  }

  /** The project's asset for a library file, measured and added when new; null without a project or when it can't be read. */
  async assetFor(path: string): Promise<Asset | null> {
    const project = this.#s.project;
    if (!project) return null;
    const known = project.assets.find((asset) => asset.local?.path === joinPath(path));
    if (known) return known;
    const generation = this.#generation;
    const asset = await this.#guarded(() => probeAsset(joinPath(path), baseName(path)));
    if (!asset || generation !== this.#generation) return null;
    this.apply({ op: "put-asset", asset });
    await this.#bringCaptions([asset], true);
    return asset;
  }

  /** A scene of a take folder's tracks, its media added to the project; the scene is not placed. */
  async sceneFromTake(folder: string): Promise<SceneStep | null> {
    const generation = this.#generation;
    const made = await this.#guarded(async () => {
      const take = await readTakeFile(folder);
      if (!take) throw new Error(t("This take's description can't be read."));
      return buildSceneFromTake(take, folder);
    });
    if (!made || generation !== this.#generation || !this.#s.project) return null;
    const { scene, assets } = made;
    for (const asset of assets) {
      const known = this.#s.project.assets.find((existing) => existing.local?.path === asset.local?.path);
      if (known) {
        for (const track of scene.timeline.video) for (const item of track.items) if (item.asset === asset.id) item.asset = known.id;
      } else {
        this.apply({ op: "put-asset", asset });
        await this.#bringCaptions([asset], true);
      }
    }
    return scene;
  }

  async #bringCaptions(assets: readonly Asset[], undoable: boolean): Promise<void> {
    const generation = this.#generation;
    for (const asset of assets) {
      if (generation !== this.#generation || !this.#s.project) return;
      const captions = await assetCaptions(asset).catch(() => undefined);
      const project = this.#s.project;
      if (!captions || generation !== this.#generation || !project) continue;
      const text = JSON.stringify(captions.cues);
      if (project.captions.some((track) => JSON.stringify(own(track.byAsset, asset.id)) === text)) continue;
      const op: EditOperation = { op: "asset-captions", asset: asset.id, language: captions.language, cues: captions.cues };
      if (undoable) {
        this.apply(op);
        continue;
      }
      try {
        this.#s.project = applyEdit(project, op);
      } catch (error) {
        if (error instanceof EditError) continue;
        throw error;
      }
      const draft = this.#s.draft;
      if (draft) this.#s.draft = { ...draft, keep: [...draft.keep, op] };
      this.#scheduleIfOpen();
    }
  }

  // Saving and files.

  save(): Promise<void> {
    const snapshot = { generation: this.#generation, path: this.#s.path, project: this.#s.project };
    this.autosave.cancel();
    return this.autosave.run(async () => {
      let failed = false;
      await this.#guarded(async () => {
        try {
          await this.#write(snapshot);
        } catch (error) {
          failed = true;
          throw error;
        }
      });
      if (snapshot.generation === this.#generation) this.#s.saveFailed = failed;
    });
  }

  async #write(snapshot: { generation: number; path: string | null; project: Project | null }): Promise<void> {
    const current = snapshot.generation === this.#generation;
    const path = current ? this.#s.path : snapshot.path;
    const project = current ? this.#s.project : snapshot.project;
    if (path === null || project === null) return;
    if (current && project === this.#s.saved) return;
    const written = await saveProject(path, project);
    if (snapshot.generation !== this.#generation) return;
    this.#s.saved = written;
    if (this.#s.project === project) this.#s.project = written;
  }

  /** Renames a project file; answers its new path. The open project keeps unsaved edits under the new name. */
  renameProject(path: string, newName: string): Promise<string> {
    return this.autosave.run(async () => {
      const from = joinPath(path);
      const isOpen = from === this.#s.path;
      const generation = this.#generation;
      const wasDirty = isOpen && this.dirty;
      const to = await libraryStore.rename(from, newName.trim() + PROJECT_SUFFIX);
      const name = projectName(to);
      const base = isOpen && this.#s.saved ? this.#s.saved : readProject(await library().readText(to));
      const written = await saveProject(to, { ...base, name });
      if (isOpen && generation === this.#generation) {
        this.#s.path = to;
        this.#s.saved = written;
        if (wasDirty && this.#s.project) {
          this.#s.project = { ...this.#s.project, name, revision: written.revision };
          this.autosave.schedule();
        } else this.#s.project = written;
      }
      return to;
    });
  }

  /** Follows a move of the open project's file or of a folder holding it. */
  moved(from: string, to: string): void {
    const path = this.#s.path;
    if (path === null || !isWithin(path, from)) return;
    this.#s.path = joinPath(to, path.slice(joinPath(from).length));
  }

  settled(): Promise<void> {
    return this.autosave.idle();
  }

  close(): void {
    this.#generation++;
    this.autosave.cancel();
    Object.assign(this.#s, {
      path: null,
      project: null,
      saved: null,
      past: [],
      future: [],
      draft: null,
      selectedNode: null,
      selectedItem: null,
      selectedSoundtrack: null,
    });
  }
}

export type { ProjectEditor };
export const projectEditor = new ProjectEditor();
keepOpenProject(projectEditor);

// Beside the store.

const isProjectFile = (name: string) => name.endsWith(PROJECT_SUFFIX);

/**
 * Moves a project file or folder to the trash. An open project in it is saved first and closed,
 * and the file moves only after every save queued before, so nothing writes it back; when the
 * save fails the project stays open and in place.
 */
export async function trashProject(path: string): Promise<void> {
  const open = projectEditor.path;
  if (open !== null && isWithin(open, path)) {
    if (projectEditor.dirty) await projectEditor.save();
    if (projectEditor.path === open && projectEditor.saveFailed) {
      throw new Error(t("Couldn't save the open project, so it wasn't moved to the trash: {reason}", [projectEditor.error ?? ""]));
    }
    projectEditor.close();
  }
  await projectEditor.autosave.run(() => libraryStore.trash(path));
}

/** The project store's side of renaming and trashing project files in the library. */
export const projectFileActions: ProjectActions = {
  rename: (path, name) => projectEditor.renameProject(path, name),
  trash: trashProject,
  exclusive: (change) => projectEditor.autosave.run(change),
  open: openProject,
};

/**
 * Opens a project file in the editor. The project open before is saved first; when that save
 * fails it stays open, so nothing is lost, and the answer is false.
 */
export async function openProject(path: string): Promise<boolean> {
  const target = joinPath(path);
  if (projectEditor.path === target && projectEditor.project) return true;
  if (projectEditor.dirty) {
    await projectEditor.save();
    if (projectEditor.saveFailed || projectEditor.dirty) {
      toast(t("Couldn't save the open project, so another wasn't opened: {reason}", [projectEditor.error ?? ""]), "danger", Infinity);
      return false;
    }
  }
  await projectEditor.open(target);
  const opened = projectEditor.path === target && projectEditor.project !== null;
  if (!opened) toast(t("Couldn't open the project: {reason}", [projectEditor.error ?? ""]), "danger", Infinity);
  return opened;
}

export async function listProjects() {
  await libraryStore.ready();
  return libraryStore.findFiles((entry) => isProjectFile(entry.name), PROJECTS);
}

export async function projectFolders(): Promise<{ path: string; depth: number }[]> {
  await libraryStore.ready();
  const lib = library();
  if (!(await lib.exists(PROJECTS))) await lib.mkdir(PROJECTS);
  const collator = new Intl.Collator(undefined, { numeric: true });
  const out: { path: string; depth: number }[] = [];
  const walk = async (path: string, depth: number) => {
    out.push({ path, depth });
    const dirs = (await lib.list(path)).filter((entry) => entry.kind === "dir").sort((a, b) => collator.compare(a.name, b.name));
    for (const dir of dirs) await walk(dir.path, depth + 1);
  };
  await walk(PROJECTS, 0);
  return out;
}

/** Whether an item of a scene or a background track plays the asset with that library path. */
function usesMedia(project: Project, path: string): Asset | undefined {
  const asset = project.assets.find((candidate) => candidate.local?.path === path);
  if (!asset) return undefined;
  const inScene = scenes(project).some((scene) =>
    [...scene.timeline.video, ...scene.timeline.audio].some((track) => track.items.some((item) => item.asset === asset.id)),
  );
  return inScene || project.soundtracks.some((soundtrack) => soundtrack.asset === asset.id) ? asset : undefined;
}

async function readOthers(): Promise<{ path: string; project: Project }[]> {
  const out: { path: string; project: Project }[] = [];
  for (const entry of await listProjects()) {
    if (entry.path === projectEditor.path) continue;
    try {
      out.push({ path: entry.path, project: readProject(await library().readText(entry.path)) });
    } catch {
      // A file that can't be read is left alone.
    }
  }
  return out;
}

export async function projectsUsingMedia(path: string): Promise<string[]> {
  const media = joinPath(path);
  const names: string[] = [];
  const open = projectEditor.project;
  if (open && usesMedia(open, media)) names.push(open.name);
  for (const { project } of await readOthers()) if (usesMedia(project, media)) names.push(project.name);
  return names;
}

/** After a media file was saved over: every project using it is told, and measures it again. */
export async function markMediaChanged(path: string): Promise<number> {
  const media = joinPath(path);
  let probe: Partial<Asset> = {};
  try {
    const measured = await probeAsset(media, baseName(media));
    probe = { duration: measured.duration, width: measured.width, height: measured.height };
  } catch {
    probe = {};
  }
  let changed = 0;
  for (const { path: file, project } of await readOthers()) {
    const asset = usesMedia(project, media);
    if (!asset) continue;
    try {
      await saveProject(file, applyEdit(project, { op: "media-changed", asset: asset.id, probe }));
      changed++;
    } catch {
      // Files that can't be written are skipped.
    }
  }
  const open = projectEditor.project;
  const asset = open && usesMedia(open, media);
  if (asset && projectEditor.apply({ op: "media-changed", asset: asset.id, probe })) changed++;
  return changed;
}

/** After the library renamed or moved files or folders: asset paths in every project follow them. */
export async function moveProjectMedia(pairs: readonly (readonly [string, string])[]): Promise<number> {
  const moves = pairs.map(([from, to]) => [joinPath(from), joinPath(to)] as const).filter(([from, to]) => from !== to);
  if (moves.length === 0) return 0;
  const follow = (path: string) => {
    for (const [from, to] of moves) if (isWithin(path, from)) return joinPath(to, path.slice(from.length));
    return undefined;
  };
  let changed = 0;
  const lib = library();
  for (const entry of await listProjects()) {
    let text: string;
    try {
      text = await lib.readText(entry.path);
    } catch {
      continue;
    }
    let data: unknown;
    try {
      data = JSON.parse(text);
    } catch {
      continue;
    }
    if (!isRecord(data) || !Array.isArray(data["assets"])) continue;
    let touched = false;
    for (const asset of data["assets"]) {
      const local = isRecord(asset) && isRecord(asset["local"]) ? asset["local"] : undefined;
      const next = local && typeof local["path"] === "string" ? follow(local["path"]) : undefined;
      if (local && next !== undefined) {
        local["path"] = next;
        touched = true;
      }
    }
    if (!touched) continue;
    try {
      // Written as it was, key order and all, without a new revision.
      await lib.writeText(entry.path, writeProject(data as unknown as Project));
      changed++;
    } catch {
      continue;
    }
  }
  const open = projectEditor.project;
  if (open) {
    for (const asset of open.assets) {
      const next = asset.local ? follow(asset.local.path) : undefined;
      if (next !== undefined) projectEditor.apply({ op: "put-asset", asset: { ...asset, local: { path: next } } });
    }
  }
  if (changed > 0) await libraryStore.changed();
  return changed;
}

