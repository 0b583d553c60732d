// Vite's development server for the pages, on loopback, each with a package cache of its own.
//
// The page tests and the benchmarks that run beside them each start one of these, in processes of
// their own, and Vite bundles the pages' packages per process: one that has already built pages
// runs in production mode, another under Vitest in test mode, and each rebuilds a cache whose
// settings differ from its own. Sharing one cache folder, a server's packages were rewritten under
// the pages it was serving, and a page could load two builds of one package: a development Lit
// rendering a production Lit's directive ("_$initialize is not a function").
import type { AddressInfo } from "node:net";
import { join, resolve } from "node:path";
import { createServer, type InlineConfig } from "vite";

const root = resolve(import.meta.dirname, "../..");

export interface DevServer {
  /** The server's address, "http://127.0.0.1:port". */
  origin: string;
  close(): Promise<void>;
}

/**
 * Starts the pages' development server. `cache` names its package cache (under tests/out), one
 * name for each kind of caller: two servers with one name must not run at once.
 */
export async function startDevServer(cache: string, config: InlineConfig = {}): Promise<DevServer> {
  const cacheDir = join(root, "tests/out/vite-cache", cache);
  const vite = await createServer({
    configFile: join(root, "vite.config.ts"),
    logLevel: "warn",
    ...config,
    cacheDir,
    server: { host: "127.0.0.1", port: 0, ...config.server },
  });
  await vite.listen();
  return {
    origin: `http://127.0.0.1:${(vite.httpServer!.address() as AddressInfo).port}`,
    close: () => vite.close(),
  };
}

