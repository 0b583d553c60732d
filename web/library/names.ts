// The rules a name typed by the user must pass.
import { t } from "../i18n/index";
import { isHiddenName } from "./hidden";

const forbiddenCharacters = /[/\\:*?"<>|]/;

/**
 * The message of the first rule the name breaks, or undefined. A name that
 * listings would hide is refused too: the item would vanish from view, and a
 * name such as "talk.mp4.captions.vtt" would take over another file's side file.
 */
export function nameProblem(name: string): string | undefined {
  const trimmed = name.trim();
  if (trimmed === "") return t("Name can't be empty.");
  if (trimmed === "." || trimmed === "..") return t("That name is reserved.");
  if (forbiddenCharacters.test(trimmed)) return t('Names can\'t contain / \\ : * ? " < > |');
  if (trimmed.startsWith(".")) return t("Names can't start with a dot.");
  if (isHiddenName(trimmed)) return t("That name would hide the item in the library.");
  return undefined;
}
