// Build settings of the whisper worker's runtime. The runtime fetches its WebAssembly by URL at run
// time: the files are copied beside the build and served from our own origin (the library's
// default points elsewhere). Whisper runs on the CPU build of the runtime, whose WebAssembly is
// half the size of the graphics build's, in its form that loads that WebAssembly by address
// (the bundled form makes the bundler emit a second copy of it).
import { cpSync, existsSync, mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Alias, Plugin, ResolvedConfig } from "vite";

const runtimeFiles = ["ort-wasm-simd-threaded.wasm", "ort-wasm-simd-threaded.mjs"];

export const speechRuntimeAlias = (root: string): Alias => ({
  find: /^onnxruntime-web\/webgpu$/,
  replacement: resolve(root, "node_modules/onnxruntime-web/dist/ort.wasm.min.mjs"),
});

export function speechRuntimeAssets(root: string): Plugin {
  let config: ResolvedConfig;
  return {
    name: "velmora:speech-runtime-assets",
    apply: "build",
    configResolved(resolved) {
      config = resolved;
    },
    writeBundle() {
      const from = resolve(root, "node_modules/onnxruntime-web/dist");
      const out = resolve(config.build.outDir, "onnx");
      mkdirSync(out, { recursive: true });
      for (const name of runtimeFiles) {
        if (!existsSync(resolve(from, name))) this.error(`The speech runtime's ${name} is missing from node_modules.`);
        cpSync(resolve(from, name), resolve(out, name));
      }
    },
  };
}
