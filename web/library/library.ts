// The page's one library backend, and the helpers that probe it for names.
import { isInApp } from "../../framework/page/index";
import { t } from "../i18n/index";
import type { LibraryBackend } from "./backend";
import { BrowserLibrary } from "./browser-library";
import { DiskLibrary } from "./disk-library";
import { baseName, extensionOf, joinPath, parentPath } from "./paths";

let backend: LibraryBackend | undefined;

/** The app's data folder inside the app, the browser's private storage elsewhere; made at the first call. */
export function library(): LibraryBackend {
  backend ??= isInApp() ? new DiskLibrary() : new BrowserLibrary();
  return backend;
}

/** The absolute path of a library file, for the native side and the FFmpeg sidecar. */
export async function diskPath(path: string): Promise<string> {
  const lib = library();
  if (lib.kind !== "disk" || !lib.absolutePath) throw new Error(t("Library files have no disk path on web."));
  return lib.absolutePath(path);
}

export interface UniquePathOptions {
  /** Number the whole name, as for a folder: "My.Takes (2)" rather than "My (2).Takes". */
  folder?: boolean;
  lib?: LibraryBackend;
}

/** The path itself when free, else the first free "name (n).ext" beside it, n counting from 2. */
export async function uniquePath(path: string, options: UniquePathOptions = {}): Promise<string> {
  const lib = options.lib ?? library();
  const p = joinPath(path);
  if (!(await lib.exists(p))) return p;
  const name = baseName(p);
  const ext = options.folder ? "" : extensionOf(p);
  const stem = ext ? name.slice(0, name.length - ext.length - 1) : name;
  for (let n = 2; ; n++) {
    const candidate = joinPath(parentPath(p), `${stem} (${n})${ext ? "." + ext : ""}`);
    if (!(await lib.exists(candidate))) return candidate;
  }
}
