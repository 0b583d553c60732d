import { isInApp } from "../../framework/page/index";

// Where the cloud service lives: an address fixed at build time.

const built = (import.meta.env["VITE_VELMORA_CLOUD"] as string | undefined) ?? "";

/** Whether `address` may be the cloud's: secure, or plain http on this computer. */
export function validCloudAddress(address: string): boolean {
  if (address.startsWith("https://")) return true;
  return /^http:\/\/(localhost|127\.0\.0\.1|\[::1\])(:\d+)?(\/.*)?$/.test(address);
}

/** The cloud's origin, without a trailing slash; the page's own origin when the build names none. */
export function cloudOrigin(): string {
  if (validCloudAddress(built)) {
    try {
      return new URL(built).origin;
    } catch {
      // not an address after all
    }
  }
  return typeof location === "undefined" ? "" : location.origin;
}

/** Whether the page can reach a cloud service: always in a browser, in the app when the build names one. */
export const cloudOn: boolean = !isInApp() || validCloudAddress(built);
