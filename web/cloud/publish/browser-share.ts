// The share panel's ways in a browser: the browser's own share menu, which opens only while the
// click that asked for it still counts, so the file is read ahead; and a site's upload page, which
// a browser may refuse to open once the click is long past.
import { library } from "../../library/library";
import { baseName } from "../../library/paths";
import { t } from "../../i18n/index";

/** Files read ahead for the share menu, the most recent last; three are kept. */
const prepared = new Map<string, Promise<File>>();
const KEPT = 3;

/** Reads the library file as a `File` for the share menu, or answers the one read before. */
export function prepareForSharing(path: string): Promise<File> {
  let file = prepared.get(path);
  prepared.delete(path);
  if (!file) {
    file = library()
      .readBlob(path)
      .then((blob) => new File([blob], baseName(path), { type: blob.type }));
    // A read that failed is tried again next time.
    file.catch(() => prepared.get(path) === file && prepared.delete(path));
  }
  prepared.set(path, file);
  while (prepared.size > KEPT) prepared.delete(prepared.keys().next().value!);
  return file;
}

export interface BrowserShare {
  canShare?(data: ShareData): boolean;
  share?(data: ShareData): Promise<void>;
}

/**
 * Offers the file to the browser's share menu. Answers what to tell the user, or null when the
 * menu opened (or the user closed it, which needs no word).
 */
export async function shareInBrowser(path: string, browser: BrowserShare = navigator): Promise<string | null> {
  const file = await prepareForSharing(path);
  if (!browser.share || !browser.canShare?.({ files: [file] })) return t("This browser can't share {file.name}. Download it instead.", [file.name]);
  try {
    await browser.share({ files: [file], title: file.name });
    return null;
  } catch (error) {
    if (error instanceof DOMException && error.name === "AbortError") return null;
    // Most often the click's permission ran out while the file was read.
    return t("The browser didn't open its share menu. Try Share… again.");
  }
}

/** Opens a site in a new tab; false when the browser blocked it. */
export function openSiteTab(url: string, open: typeof window.open = window.open.bind(window)): boolean {
  const tab = open(url, "_blank");
  if (!tab) return false;
  // The site gets no hold on this page.
  tab.opener = null;
  return true;
}
