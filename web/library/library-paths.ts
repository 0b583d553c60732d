// Paths that come back from storage the page doesn't control (web storage,
// records in the trash) are trusted only when they name a place inside the
// library: relative, normalised, with no "." or ".." parts.

export function isLibraryPath(value: unknown): value is string {
  if (typeof value !== "string" || value === "" || value.includes("\0")) return false;
  return value.split("/").every((part) => part !== "" && part !== "." && part !== "..");
}

/** One name inside a folder: no separators and no way up. */
export function isPlainName(value: unknown): value is string {
  return isLibraryPath(value) && !value.includes("/");
}
