// The link a library file was shared with, kept beside it.
import { library } from "../../library/library";
import { readJson } from "../../library/side-files";

export const linkSidePath = (media: string) => media + ".link.json";

/** {url, token} of the file's link; null when the side file is missing, unreadable, not JSON or has no text `url`. */
export async function linkSideFile(media: string): Promise<{ url: string; token: string } | null> {
  const value = await readJson(linkSidePath(media), library()).catch(() => undefined);
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const { url, token } = value as Record<string, unknown>;
  if (typeof url !== "string") return null;
  return { url, token: typeof token === "string" ? token : "" };
}
