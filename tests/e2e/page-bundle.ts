// Page modules bundled as one script that end-to-end tests run inside the real
// program's page, where they reach the real plugins.
import { resolve } from "node:path";
import { build } from "vite";

/**
 * A script that puts the exports of `entry` (a file in this folder) on `window[name]`; `env`
 * gives build-time settings (`import.meta.env` values) of the bundled modules.
 */
export async function pageBundle(entry: string, name: string, env: Record<string, string> = {}): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: "silent",
    define: Object.fromEntries(Object.entries(env).map(([key, value]) => [`import.meta.env.${key}`, JSON.stringify(value)])),
    build: {
      write: false,
      minify: false,
      lib: { entry: resolve(import.meta.dirname, entry), formats: ["iife"], name },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  const chunk = (outputs[0] as { output: { type: string; code?: string }[] }).output.find((item) => item.type === "chunk");
  return `${chunk!.code!}\nwindow.${name} = ${name};`;
}
