// What the import needs from the areas above the library: reading documents as scripts, reading
// and writing projects, captions inside added videos, and opening what was added. The shell
// registers them at start; the library can't import the areas.

export interface ImportHelpers {
  /** Whether a name is a document the script reader takes. */
  isScriptFile(name: string): boolean;
  /** How the readable document kinds are named to users. */
  textFileKinds: string;
  /** A document's text as Markdown; rejects with a sentence that can be shown as it is. */
  documentToMarkdown(file: { name: string; arrayBuffer(): Promise<ArrayBuffer> }): Promise<string>;
  /** The project in a file's text; rejects with the project reader's sentence. */
  readProject(text: string): ProjectLike;
  writeProject(project: ProjectLike): string;
  /** Takes captions a video carries inside it into its side files. */
  adoptEmbeddedCaptions(path: string): Promise<unknown>;
  /** Opens a project in the editor, saving the open one first when it has changes. */
  openProject(path: string): Promise<void>;
  /** The library path of the project open in the editor, if any. */
  openProjectPath(): string | null;
}

/** The part of a project the import repairs: each asset's library path. */
export interface ProjectLike {
  assets?: { local?: { path: string } }[];
}

let registered: ImportHelpers | undefined;

export function provideImportHelpers(helpers: ImportHelpers): void {
  registered = helpers;
}

export function importHelpers(): ImportHelpers | undefined {
  return registered;
}
