// The page's FFmpeg driver, bundled as one script that end-to-end tests run inside the
// real program's page, where it reaches the real shell plugin.
import { resolve } from "node:path";
import { build } from "vite";


/** A script that puts the driver's exports on `window.ffmpegDriver`. */
export async function driverScript(): Promise<string> {
  const result = await build({
    configFile: false,
    logLevel: "silent",
    build: {
      write: false,
      minify: false,
      lib: { entry: resolve(import.meta.dirname, "ffmpeg-driver-entry.ts"), formats: ["iife"], name: "ffmpegDriver" },
    },
  });
  const outputs = Array.isArray(result) ? result : [result];
  const chunk = (outputs[0] as { output: { type: string; code?: string }[] }).output.find((item) => item.type === "chunk");
  return `${chunk!.code!}\nwindow.ffmpegDriver = ffmpegDriver;`;
}
