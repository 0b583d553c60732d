import { invoke, isInApp } from "../../framework/page/index";

/** The maker's website, where help and downloads live. */
export const websiteOrigin: string = (import.meta.env["VITE_VELMORA_WEBSITE"] as string | undefined) ?? "https://velmora.example";

/** The version of the program, compiled into the pages as into the shell. */
export const appVersion = "0.1.16";

/**
 * Opens `url` outside the app: in the system browser from inside the app, in a
 * new tab elsewhere.
 */
export async function openExternal(url: string): Promise<void> {
  if (isInApp()) {
    await invoke("plugin:opener|open_url", { url });
    return;
  }
  window.open(url, "_blank", "noopener");
}
