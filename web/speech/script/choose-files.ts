// Files the user picks on this computer: the system's open dialog inside the
// desktop program (the chosen files become readable to the page), the page's
// own chooser in a browser.
import { invoke } from "../../../framework/page/index";
import { isDesktopApp } from "../../base/platform";

export interface FileChoice {
  title: string;
  /** The filter's name and its extensions, without dots. */
  filter: { name: string; extensions: readonly string[] };
  multiple: boolean;
  /** What the browser's chooser accepts, when it differs from the extensions. */
  accept?: string;
}

const types: Record<string, string> = { jpg: "image/jpeg", jpeg: "image/jpeg", png: "image/png", heic: "image/heic", heif: "image/heif", webp: "image/webp", gif: "image/gif" };

/** The chosen files in order; none when the user cancels. */
export async function chooseFiles(choice: FileChoice): Promise<File[]> {
  if (isDesktopApp()) {
    const chosen = await invoke<string | string[] | null>("plugin:dialog|open", {
      options: { title: choice.title, multiple: choice.multiple, directory: false, filters: [{ name: choice.filter.name, extensions: [...choice.filter.extensions] }] },
    });
    const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    const files: File[] = [];
    for (const path of paths) {
      const bytes = await invoke<ArrayBuffer>("plugin:fs|read_file", { path });
      const name = path.slice(path.lastIndexOf("/") + 1);
      const extension = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
      files.push(new File([bytes], name, { type: types[extension] ?? "" }));
    }
    return files;
  }
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = choice.accept ?? choice.filter.extensions.map((extension) => "." + extension).join(",");
    input.multiple = choice.multiple;
    input.hidden = true;
    // Some engines open the chooser only for an input in the page.
    document.body.append(input);
    const done = (files: File[]) => {
      input.remove();
      resolve(files);
    };
    input.addEventListener("change", () => done([...(input.files ?? [])]), { once: true });
    input.addEventListener("cancel", () => done([]), { once: true });
    input.click();
  });
}
