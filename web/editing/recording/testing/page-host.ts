/// <reference types="node" />
// Test and benchmark support: the page's native side for saving edits, over
// real parts: the real sidecar through the shell plugin's messages and the
// files plugin over real folders. Page modules imported after `installHost`
// see one IPC object serving both.
import type { VelmoraIpc } from "../../../../framework/page/core";
import { NodeFilesAdapter } from "../../../library/testing/node-files-adapter";
import { installNodeShell, type NodeShell } from "../../../base/ffmpeg/testing/node-shell";

export interface PageHost {
  files: NodeFilesAdapter;
  shell: NodeShell;
  uninstall(): void;
}

export function installHost(home?: string): PageHost {
  const files = new NodeFilesAdapter(home);
  const shell = installNodeShell();
  const page = (globalThis as unknown as { window: { __VELMORA_IPC__: VelmoraIpc } }).window;
  const shellIpc = page.__VELMORA_IPC__;
  const filesIpc = files.ipc("main");
  page.__VELMORA_IPC__ = {
    ...filesIpc,
    transformCallback: shellIpc.transformCallback,
    unregisterCallback: shellIpc.unregisterCallback,
    invoke(cmd, args, headers) {
      if (cmd.startsWith("plugin:shell|")) return shellIpc.invoke(cmd, args, headers);
      return filesIpc.invoke(cmd, args, headers);
    },
  };
  const host = globalThis as unknown as { localStorage?: Pick<Storage, "getItem" | "setItem" | "removeItem"> };
  if (!host.localStorage) {
    const storage = new Map<string, string>();
    host.localStorage = {
      getItem: (key) => storage.get(key) ?? null,
      setItem: (key, value) => void storage.set(key, value),
      removeItem: (key) => void storage.delete(key),
    };
  }
  return { files, shell, uninstall: () => shell.uninstall() };
}
