// The words for a selection: "2 folders (with the 5 items in them) and 3 items".
import { t } from "../../i18n/index";

export interface Counted {
  /** Whether each path is a folder (not a take), and how many items it holds. */
  folder(path: string): { items: number } | undefined;
}

export function describeTicked(paths: readonly string[], withInside: boolean, counted: Counted): string {
  let nf = 0;
  let items = 0;
  let inside = 0;
  for (const path of paths) {
    const folder = counted.folder(path);
    if (folder) {
      nf++;
      inside += folder.items;
    } else items++;
  }
  let folderText = nf === 1 ? t("{nf} folder", [nf]) : t("{nf} folders", [nf]);
  if (withInside && inside > 0) {
    if (nf === 1) folderText += inside === 1 ? t(" (with the {inside} item in it)", [inside]) : t(" (with the {inside} items in it)", [inside]);
    else folderText += inside === 1 ? t(" (with the {inside} item in them)", [inside]) : t(" (with the {inside} items in them)", [inside]);
  }
  const itemText = items === 1 ? t("{items} item", [items]) : t("{items} items", [items]);
  if (nf === 0) return itemText;
  if (items === 0) return folderText;
  return t("{folderText} and {itemText}", [folderText, itemText]);
}
