import { isInApp } from "../../framework/page/index";
import { devCloud } from "./dev-cloud";

// Where the cloud service lives: an address fixed at build time, or a
// development remote reached through the page's own proxy.

/** Whether `address` may be the cloud's: empty (this page's origin), secure, or plain http on this computer. */
export function validCloudAddress(address: string): boolean {
  if (address === "" || address.startsWith("https://")) return true;
  return /^http:\/\/(localhost|127\.0\.0\.1|\[::1\])(:\d+)?$/.test(address);
}

/** The build-time address without its trailing "/", or "" when it isn't one the cloud may have. */
export function checkedBaseUrl(raw: string): string {
  const address = raw.replace(/\/$/, "");
  if (validCloudAddress(address)) return address;
  console.error(`The configured cloud URL "${raw}" isn't https, so the cloud is off.`);
  return "";
}

/** A loopback service the program names to its pages when tests run it with the automation flag. */
function testCloud(): string | undefined {
  const named = (globalThis as { __VELMORA_TEST_CLOUD__?: unknown }).__VELMORA_TEST_CLOUD__;
  return typeof named === "string" ? named : undefined;
}

const raw = testCloud() ?? (import.meta.env["VITE_VELMORA_CLOUD"] as string | undefined) ?? "";
const base = checkedBaseUrl(raw);

const pageOrigin = () => (typeof location === "undefined" ? "" : location.origin);

/** The cloud's origin for links and plain requests: the chosen remote, the build's address, or this page's origin. */
export function cloudOrigin(): string {
  return devCloud.remote?.url ?? (base || pageOrigin());
}

/** The origin a stored session token belongs to: like `cloudOrigin`, but from the raw build setting. */
export function tokenOrigin(): string {
  return devCloud.remote?.url ?? (raw || pageOrigin());
}

/** What every request path is appended to: the development proxy, the build's address, or "" for this page's origin. */
export function requestPrefix(): string {
  const remote = devCloud.remote;
  return remote ? `/__cloud/${remote.name}` : base;
}

/** Whether the page can reach a cloud service: always in a browser, in the app when the build names one. */
export const cloudEnabled: boolean = !isInApp() || base !== "";
/** The same as `cloudEnabled`, under the name older screens use. */
export const cloudOn = cloudEnabled;
