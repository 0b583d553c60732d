import { invoke } from "../../framework/page/index";

// Saving a text the user asked for (a report, a list) to a file of their choice.

/**
 * Shows the save dialog proposing `name`, with a filter for its extension, and
 * writes `text` to the chosen file. Answers the path, or null when the dialog
 * was cancelled; a failed write throws.
 */
export async function saveTextAs(name: string, text: string): Promise<string | null> {
  const dot = name.lastIndexOf(".");
  const extension = dot > 0 ? name.slice(dot + 1) : "";
  const path = await invoke<string | null>("plugin:dialog|save", {
    options: { defaultPath: name, filters: extension ? [{ name: extension.toUpperCase(), extensions: [extension] }] : [] },
  });
  if (typeof path !== "string" || path === "") return null;
  await invoke("plugin:fs|write_text_file", { path, data: text });
  return path;
}

/** Hands `blob` to the browser as a download named `name`; the address is released after a minute. */
export function downloadBlob(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const anchor = document.createElement("a");
  anchor.href = url;
  anchor.download = name;
  anchor.click();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
