import { definePlaceholder } from "./placeholder";

// Placeholder for the pages' crash reports: the store that every page starts
// and the notice that the main frame shows.

/** Starts this page's crash-report store; the main page also takes the native reports. */
export function startCrashReports(_isMain: boolean): void {}

definePlaceholder("velmora-crash-notice");
