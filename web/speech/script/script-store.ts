// What script documents need of the library, answered by the page's backend
// and store: plain file operations, with writes and moves announced.
import type { ScriptStore } from "./save";
import { library } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { renameWithSideFiles } from "../../library/side-moves";

export const scriptStore: ScriptStore = {
  exists: (path) => library().exists(path),
  readText: (path) => library().readText(path),
  writeText: (path, text) => libraryStore.writeText(path, text),
  rename: (from, to) => renameWithSideFiles(library(), from, to),
  remove: (path) => library().remove(path),
  movedElsewhere: (from, to) => void libraryStore.movedElsewhere(from, to),
};
