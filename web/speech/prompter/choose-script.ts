// The prompter's "Script" field: the library's item picker over the scripts
// section, with a preview of each script's text.
import { appLanguage, t } from "../../i18n/index";
import { pickItem, type PickItem } from "../../library/browser/item-picker";
import { library } from "../../library/library";
import { libraryTree } from "../../library/tree/library-tree";
import { sortOrders } from "../../library/tree/sort-orders";
import type { FileItem, TreeNode } from "../../library/tree/types";
import { previewText } from "../script/stored";

const when = (ms: number | undefined) => (ms === undefined ? undefined : new Intl.DateTimeFormat(appLanguage, { dateStyle: "medium", timeStyle: "short" }).format(new Date(ms)));

/** The scripts tree as the picker shows it: names without their extension, the time each changed. */
export function scriptPickTree(node: TreeNode<FileItem>): TreeNode<PickItem> {
  return {
    ...node,
    folders: node.folders.map(scriptPickTree),
    items: node.items.map((item) => ({
      path: item.path,
      name: item.name.replace(/\.(txt|md)$/i, ""),
      icon: "file-text",
      meta: when(item.modifiedMs),
      modifiedMs: item.modifiedMs,
      createdMs: item.createdMs,
    })),
  };
}

/** Asks for a script; answers its library path, or null when the user cancels. */
export async function chooseScript(current: string | null): Promise<string | null> {
  await libraryTree.refresh().catch(() => undefined);
  const path = await pickItem({
    title: t("Choose a script"),
    tree: scriptPickTree(libraryTree.scripts),
    current: current ?? undefined,
    sort: sortOrders.scripts,
    placeholder: t("Search scripts by name or folder"),
    preview: async (path) => previewText(await library().readText(path), path),
  });
  return path ? path : null;
}
