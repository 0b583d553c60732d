// What the script screen keeps up to date on every edit: whether the document
// differs from what is saved, and how many words it has.
import type { ScriptBlock } from "./model";
import { wordCount } from "./script-screen-model";
import { scriptText } from "./stored";

export class ScriptEditState {
  blocks: ScriptBlock[] = [];
  /** `scriptText` of the last load or save, for the path it was made for. */
  savedText = "";
  dirty = false;
  words = 0;

  /** Takes the current document: `path` is the loaded path, null while nothing is loaded. */
  update(blocks: ScriptBlock[], path: string | null, loading = false): void {
    this.blocks = blocks;
    this.dirty = !loading && path !== null && scriptText(blocks, path).text !== this.savedText;
    this.words = wordCount(blocks);
  }

  /** The document as loaded or saved at `path` is now the saved one; the current document stays as it is. */
  saved(blocks: readonly ScriptBlock[], path: string): void {
    this.savedText = scriptText(blocks, path).text;
  }
}
