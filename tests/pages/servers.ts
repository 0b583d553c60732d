// Builds the pages once and serves them on loopback: the build from a small static server, the
// sources from Vite's development server (so a test can import one module into a page).
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, resolve } from "node:path";
import type { TestProject } from "vitest/node";
import { build } from "vite";
import { startDevServer, type DevServer } from "./dev-server";

const root = resolve(import.meta.dirname, "../..");
// The test command has just built these pages into the build's folder (with no cloud address
// compiled in, as here) and names it in VELMORA_PAGES_BUILT; run on their own, the page tests
// build them.
const built = process.env.VELMORA_PAGES_BUILT;
const out = built ? resolve(built) : join(root, "tests/out/pages-dist");

export const contentTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
};

let staticServer: Server | undefined;
let dev: DevServer | undefined;

declare module "vitest" {
  export interface ProvidedContext {
    built: string;
    /** The folder of the built pages, for a service that serves them. */
    pagesDir: string;
    sources: string;
  }
}

export async function setup(project: TestProject) {
  if (!built) {
    process.env.VELMORA_WEB_OUT = out;
    await build({ configFile: join(root, "vite.config.ts"), logLevel: "warn" });
  }
  project.provide("pagesDir", out);

  staticServer = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname));
    let file = join(out, path);
    // Every other path is the entry page, as the program's page server answers.
    if (!file.startsWith(out) || !existsSync(file) || statSync(file).isDirectory()) file = join(out, "index.html");
    response.writeHead(200, { "Content-Type": contentTypes[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(response);
  });
  await new Promise<void>((done) => staticServer!.listen(0, "127.0.0.1", done));
  project.provide("built", `http://127.0.0.1:${(staticServer.address() as AddressInfo).port}`);

  dev = await startDevServer("page-tests", {
    // Every module a test may import is crawled for its packages before the first page loads: a
    // package found only when a test imports its module makes Vite bundle it and reload the page
    // under the test ("Execution context was destroyed").
    // (Paths are relative to the pages' root, web/pages.)
    optimizeDeps: { entries: ["../**/*.ts", "!../**/*.test.ts"] },
  });
  project.provide("sources", dev.origin);
}

export async function teardown() {
  await dev?.close();
  await new Promise((done) => staticServer?.close(done));
}
