// "Add a copy of a file" and "Add copies of images": the system's file chooser,
// then each chosen file copied into the library folder, in slices, so a long
// video never sits in memory whole and a failed copy leaves nothing behind.
import { libraryStore } from "./library-store";
import type { SectionKey } from "./paths";

const accepted: Record<SectionKey, string> = { video: "video/*", audio: "audio/*", images: "image/*" };

/** Asks for files with the system's chooser; answers none when the user cancels. */
function chooseFiles(section: SectionKey): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement("input");
    input.type = "file";
    input.accept = accepted[section];
    input.multiple = section === "images";
    input.addEventListener("change", () => resolve([...(input.files ?? [])]), { once: true });
    input.addEventListener("cancel", () => resolve([]), { once: true });
    input.click();
  });
}

/** Copies the chosen files into the folder; answers their library paths. */
export async function addCopies(section: SectionKey, folder: string): Promise<string[]> {
  const files = await chooseFiles(section);
  const added: string[] = [];
  for (const file of files) {
    // A file-like source, not the blob itself, so the store copies it in slices.
    added.push(await libraryStore.saveFile(folder, file.name, { size: file.size, slice: (start: number, end: number) => file.slice(start, end) }));
  }
  return added;
}
