// Saving a made file (a QR image) where the user chooses: the save dialog in
// the program, a download in the browser.
import { invoke } from "../../../framework/page/index";
import { inApp } from "../../base/platform";

/** A name any file system takes: no path separators, reserved or control characters. */
export function fileSafeName(name: string): string {
  return name.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, "-").replace(/^[\s.]+|[\s.]+$/g, "") || "Velmora";
}

/** Answers the saved path, or null when the user cancelled (the browser's download always "saves"). */
export async function saveBlobAs(name: string, blob: Blob): Promise<string | null> {
  const dot = name.lastIndexOf(".");
  const extension = dot > 0 ? name.slice(dot + 1) : "";
  if (!inApp()) {
    const url = URL.createObjectURL(blob);
    const anchor = document.createElement("a");
    anchor.href = url;
    anchor.download = name;
    anchor.click();
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
    return name;
  }
  const path = await invoke<string | null>("plugin:dialog|save", {
    options: { defaultPath: name, filters: extension ? [{ name: extension.toUpperCase(), extensions: [extension] }] : [] },
  });
  if (typeof path !== "string" || path === "") return null;
  await invoke("plugin:fs|write_file", new Uint8Array(await blob.arrayBuffer()), { headers: { path: encodeURIComponent(path) } });
  return path;
}
