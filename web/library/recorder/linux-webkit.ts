/** A Linux WebKit webview: "Linux" and "AppleWebKit" and none of "Chrome", "Chromium", "Android". */
export function isLinuxWebKit(userAgent = typeof navigator === "undefined" ? "" : navigator.userAgent): boolean {
  return userAgent.includes("Linux") && userAgent.includes("AppleWebKit") && !/Chrome|Chromium|Android/.test(userAgent);
}
