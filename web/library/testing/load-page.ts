// TEST SUPPORT: page modules as one window's page sees them, over the test adapter.
import { vi } from "vitest";
import type { NodeFilesAdapter } from "./node-files-adapter";

/**
 * Imports `path` (relative to this folder) with its own copy of every page
 * module, for a page whose window label is `label`. Call before anything of
 * that page runs.
 */
export async function loadPage<T>(files: NodeFilesAdapter, label: string, path: string): Promise<T> {
  const ipc = files.ipc(label);
  vi.resetModules();
  vi.doMock("../../../framework/page/core", async (original) => {
    const real = await original<typeof import("../../../framework/page/core")>();
    return {
      ...real,
      isInApp: () => true,
      ipc: () => ipc,
      invoke: (cmd: string, args?: unknown, options?: { headers?: Record<string, string> }) => ipc.invoke(cmd, args, options?.headers),
    };
  });
  try {
    return (await import(/* @vite-ignore */ path)) as T;
  } finally {
    vi.doUnmock("../../../framework/page/core");
  }
}
