// How much free disk a recording needs, and how sizes are said.
import { t } from "../i18n/index";
import { libraryStore } from "./library-store";

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;

/** Free space needed to start any recording. */
export const MIN_FREE_TO_START = GiB;
/** A running recording stops and saves below this. */
export const MIN_FREE_WHILE_RECORDING = 500 * MiB;
/** A running recording asks for the free space at most this often. */
export const SPACE_CHECK_EVERY_MS = 15_000;

/** "1.0 GB" from 1 GiB up, else whole "MB". */
export function formatBytes(bytes: number): string {
  if (bytes >= GiB) return `${(bytes / GiB).toFixed(1)} GB`;
  return `${Math.round(bytes / MiB)} MB`;
}

/** Refuses to start with less than 1 GiB free; an unknown free space passes. */
export async function ensureSpaceToRecord(freeSpace: () => Promise<number | undefined | null> = () => libraryStore.freeSpace()): Promise<void> {
  let free: number | undefined | null;
  try {
    free = await freeSpace();
  } catch {
    free = undefined;
  }
  if (typeof free === "number" && free < MIN_FREE_TO_START) {
    throw new Error(
      t("Not enough free space to record. Recording needs {formatBytes(MIN_FREE_TO_START)}, and only {formatBytes(free)} is left.", [
        formatBytes(MIN_FREE_TO_START),
        formatBytes(free),
      ]),
    );
  }
}
