// What the library browser keeps in web storage: which folders are open, and
// the sidebar's width and visibility.
import { PROJECTS, SCRIPTS, sectionFolders } from "../paths";

export const OPEN_FOLDERS_KEY = "library.openFolders";
export const SIDEBAR_KEY = "library.sidebar";

const defaultOpen = (): Record<string, boolean> => ({
  [sectionFolders.video]: true,
  [sectionFolders.audio]: true,
  [sectionFolders.images]: true,
  [SCRIPTS]: true,
  [PROJECTS]: true,
});

function read(key: string): unknown {
  try {
    const text = globalThis.localStorage?.getItem(key);
    return text == null ? undefined : (JSON.parse(text) as unknown);
  } catch {
    return undefined;
  }
}

function write(key: string, value: unknown): void {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value));
  } catch {
    // Storage full or refused: the state holds for this page.
  }
}

export function loadOpenFolders(): Record<string, boolean> {
  const stored = read(OPEN_FOLDERS_KEY);
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return defaultOpen();
  const out: Record<string, boolean> = {};
  for (const [path, open] of Object.entries(stored)) if (typeof open === "boolean") out[path] = open;
  return out;
}

export const saveOpenFolders = (open: Record<string, boolean>) => write(OPEN_FOLDERS_KEY, open);

export interface SidebarRecord {
  width: number | null;
  hidden: boolean;
}

export function loadSidebar(): SidebarRecord {
  const stored = read(SIDEBAR_KEY) as Partial<Record<string, unknown>> | undefined;
  const width = stored?.["width"];
  return {
    width: typeof width === "number" && Number.isInteger(width) && width > 0 ? width : null,
    hidden: stored?.["hidden"] === true,
  };
}

export const saveSidebar = (record: SidebarRecord) => write(SIDEBAR_KEY, record);
