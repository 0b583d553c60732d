import type { Conversion } from "mediabunny";

/** Runs a conversion that the signal can stop (a stopped one throws the signal's reason), reporting progress between 0 and 1. */
export async function runConversion(conversion: Conversion, signal?: AbortSignal, onProgress?: (fraction: number) => void): Promise<void> {
  if (onProgress) conversion.onProgress = (fraction) => onProgress(Math.min(1, Math.max(0, fraction)));
  const cancel = () => void conversion.cancel();
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    await conversion.execute();
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
  if (signal?.aborted) throw signal.reason;
}
