// The embed code of a link, and the sentence saying where it plays.
import { t } from "../../i18n/index";

const escapeHtml = (text: string) => text.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

function gcd(a: number, b: number): number {
  while (b) [a, b] = [b, a % b];
  return a;
}

/** One iframe element for the link, 640 pixels on its longer side. */
export function embedCode(url: string, title?: string | null, shape: { width: number; height: number } = { width: 16, height: 9 }): string {
  const divisor = gcd(shape.width, shape.height) || 1;
  const a = shape.width / divisor;
  const b = shape.height / divisor;
  const width = Math.round((640 * a) / Math.max(a, b));
  const height = Math.round((640 * b) / Math.max(a, b));
  const address = new URL(url);
  address.searchParams.set("embed", "1");
  const maxWidth = a > b ? "100%" : `${width}px`;
  const style = `width: 100%; max-width: ${maxWidth}; height: auto; aspect-ratio: ${a} / ${b}; border: 0;`;
  return (
    `<iframe src="${escapeHtml(address.href)}" title="${escapeHtml(title || "Shared with Velmora")}" ` +
    `width="${width}" height="${height}" style="${style}" allow="fullscreen" allowfullscreen></iframe>`
  );
}

/** Where the link plays, from its embed sites. */
export function embedSitesLine(sites: readonly string[]): string {
  if (sites.length === 0) return t("Plays anywhere, from the link or wherever it's embedded.");
  const names = sites.map((site) => site.replace(/^https:\/\//, ""));
  const named = names.length > 3 ? t("{first} and {more} more", [names.slice(0, 3).join(", "), names.length - 3]) : names.join(", ");
  return t("Plays only when embedded on {named}.", [named]);
}
