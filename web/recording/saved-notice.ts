// What the user is told once a recording is saved.
import { toast } from "../base/notices";
import { t } from "../i18n/index";
import { displayPath } from "../library/display-path";
import { joinPath, parentPath, stemOf } from "../library/paths";

export function savedText(filePath: string): string {
  return t("Saved to {folderTrail(joinPath(parentPath(filePath), stem(filePath)))}.", [displayPath(joinPath(parentPath(filePath), stemOf(filePath)))]);
}

/** A problem stays as a warning; otherwise a success toast names where the file went. */
export function showSaved(filePath: string, problem?: string | null): void {
  if (problem) toast(problem, "warning", Infinity);
  else toast(savedText(filePath), "success");
}
