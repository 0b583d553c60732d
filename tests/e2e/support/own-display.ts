// When end-to-end files run side by side, each file gets a virtual display and window manager of
// its own: the program's windows, pointer and keyboard of one file never meet another's.
import childProcess, { spawn, type ChildProcess, type SpawnSyncOptions } from "node:child_process";
import { syncBuiltinESMExports } from "node:module";
import { afterAll, beforeAll } from "vitest";

const children: ChildProcess[] = [];

/** Starts Xvfb on a free display number and answers it (":N"). */
function startDisplay(): Promise<string> {
  return new Promise((resolve, reject) => {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1920x1080x24"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
    children.push(xvfb);
    let said = "";
    xvfb.stdio[3]!.on("data", (chunk: Buffer) => {
      said += chunk.toString();
      if (said.includes("\n")) resolve(`:${said.trim()}`);
    });
    xvfb.on("error", reject);
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended (${code}) before it named its display`)));
  });
}

if (process.env.VELMORA_E2E_OWN_DISPLAY === "1") {
  beforeAll(async () => {
    process.env.DISPLAY = await startDisplay();
    children.push(spawn("openbox", [], { env: process.env, stdio: "ignore" }));
  }, 30_000);
  afterAll(() => {
    for (const child of children.reverse()) child.kill();
    children.length = 0;
  });
}

// A synchronous child that never ends (a capture waiting on a grabbed display, an xdotool on a
// display that stopped answering) blocks the worker's event loop, so no test timeout can fire and
// the whole run hangs. Every spawnSync here gets a bound unless its caller sets one.
{
  const original = childProcess.spawnSync;
  const bounded = ((command: string, args?: unknown, options?: unknown) => {
    if (!Array.isArray(args)) [args, options] = [[], args];
    const given = (options ?? {}) as SpawnSyncOptions;
    return original(command, args as string[], { ...given, timeout: given.timeout ?? 120_000, killSignal: given.killSignal ?? "SIGKILL" });
  }) as typeof childProcess.spawnSync;
  childProcess.spawnSync = bounded;
  syncBuiltinESMExports();
}
