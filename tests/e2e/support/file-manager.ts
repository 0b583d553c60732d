// The desktop's file manager, as a stand-in on a test's private session bus: what the program asks
// it to show can be read back, without a file manager on screen.
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { root, until } from "../driver";
import type { SessionBus } from "../shell-keyring";

export interface FileManager {
  /** Each request so far, in order, as "ShowItems file:///…". */
  asked(): string[];
  stop(): void;
}

export async function startFileManager(bus: SessionBus, folder: string): Promise<FileManager> {
  const log = join(folder, "file-manager-asked.txt");
  const child = spawn("/usr/bin/python3", [join(root, "tests/e2e/support/file-manager.py"), bus.address, log], { stdio: ["ignore", "pipe", "pipe"] });
  let printed = "";
  child.stdout!.on("data", (d) => (printed += d));
  child.stderr!.on("data", (d) => (printed += d));
  await until("the stand-in file manager", async () => {
    if (child.exitCode !== null) throw new Error(`the stand-in file manager ended: ${printed}`);
    return printed.includes("ready");
  }, 15000, 50);
  return {
    asked: () => (existsSync(log) ? readFileSync(log, "utf8").split("\n").filter(Boolean) : []),
    stop: () => child.kill("SIGTERM"),
  };
}
