import { cpSync, existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin, type ResolvedConfig } from "vite";
import { markupTexts } from "./web/i18n/build/vite-plugin";
import { entryPage } from "./web/pages/build/page-plugin";
import { speechRuntimeAlias, speechRuntimeAssets } from "./web/speech/whisper/build/vite-plugin";

const here = dirname(fileURLToPath(import.meta.url));
const pages = resolve(here, "web/pages");
// Each native build directory gets a web build of its own (VELMORA_WEB_OUT), so that builds in
// several directories never write over each other's output.
const outDir = resolve(here, process.env.VELMORA_WEB_OUT ?? "dist");

// Where the page code points Shoelace with setBasePath(); its icons are then
// fetched from <base>/assets/icons/<name>.svg.
const shoelaceBase = "shoelace";

// Shoelace loads its icons at run time by URL, so the bundler never sees them.
// Copy the icon set (SVGs, their index and the licence) beside the build so the
// embedded asset table serves them like any other file.
function shoelaceAssets(): Plugin {
  let config: ResolvedConfig;
  return {
    name: "velmora:shoelace-assets",
    apply: "build",
    configResolved(resolved) {
      config = resolved;
    },
    writeBundle() {
      const from = resolve(here, "node_modules/@shoelace-style/shoelace/dist/assets");
      if (!existsSync(from)) this.error(`Shoelace assets not found at ${from}`);
      cpSync(from, resolve(config.build.outDir, shoelaceBase, "assets"), { recursive: true });
    },
  };
}

// The text recogniser's worker and engines are loaded by URL from a worker,
// so they are copied beside the build and never fetched from elsewhere.
function recogniserAssets(): Plugin {
  let config: ResolvedConfig;
  return {
    name: "velmora:recogniser-assets",
    apply: "build",
    configResolved(resolved) {
      config = resolved;
    },
    writeBundle() {
      const out = resolve(config.build.outDir, "tesseract");
      const worker = resolve(here, "node_modules/tesseract.js/dist/worker.min.js");
      const core = resolve(here, "node_modules/tesseract.js-core");
      if (!existsSync(worker) || !existsSync(core)) this.error("The text recogniser's files are missing from node_modules.");
      cpSync(worker, resolve(out, "worker.min.js"));
      for (const name of ["tesseract-core-simd-lstm.wasm.js", "tesseract-core-relaxedsimd-lstm.wasm.js", "tesseract-core-lstm.wasm.js"]) cpSync(resolve(core, name), resolve(out, name));
    },
  };
}

export default defineConfig({
  root: pages,
  base: "/",
  publicDir: resolve(pages, "public"),
  plugins: [markupTexts(), entryPage(process.env.VITE_VELMORA_WEBSITE), shoelaceAssets(), recogniserAssets(), speechRuntimeAssets(here)],
  resolve: { alias: [speechRuntimeAlias(here)] },
  worker: { format: "es" },
  build: {
    outDir,
    emptyOutDir: true,
    // Every inline script needs its own hash in the page policy, so the build
    // must not add any: no preload polyfill, and no asset turned into a data: URL.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: {
        index: resolve(pages, "index.html"),
        splash: resolve(pages, "splash.html"),
      },
    },
  },
});
