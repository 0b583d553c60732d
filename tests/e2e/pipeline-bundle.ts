// The page's transcription pipeline, bundled as one script that end-to-end tests run inside
// the real program's page, where it reaches the real speech and shell plugins.
import { resolve } from "node:path";
import { build } from "vite";

/** A script that puts the pipeline's exports on `window.pipeline`. */
export async function pipelineScript(): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: "silent",
    build: {
      write: false,
      minify: false,
      lib: { entry: resolve(import.meta.dirname, "pipeline-entry.ts"), formats: ["iife"], name: "pipeline" },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  const chunk = (outputs[0] as { output: { type: string; code?: string }[] }).output.find((item) => item.type === "chunk");
  return `${chunk!.code!}\nwindow.pipeline = pipeline;`;
}
