// Whether the sidecar can run the neural noise model: the filter must be built
// in, the model's resource folder must exist, and a tenth of a second of
// silence must go through it. Learnt once per page; a failure is asked again.
import { invoke } from "../../../framework/page/index";
import { inApp } from "../../base/platform";
import { availableFilters } from "../../base/ffmpeg/encoders";
import { runFfmpegSidecar } from "../../base/ffmpeg/ffmpeg-sidecar";
import { NOISE_MODEL } from "./sound-settings";

let known: Promise<string | null> | undefined;

async function findFolder(): Promise<string | null> {
  if (!inApp()) return null;
  if (!(await availableFilters()).has("arnndn")) return null;
  const folder = await invoke<string>("plugin:path|resolve_directory", { directory: "Resource", path: "denoise" });
  const run = await runFfmpegSidecar(["-hide_banner", "-filter_complex", `anullsrc=r=48000:d=0.1,arnndn=m=${NOISE_MODEL}`, "-f", "null", "-"], { cwd: folder });
  return run.code === 0 ? folder : null;
}

/** The folder that holds the noise model when the sidecar can use it, else null. */
export function noiseModelFolder(): Promise<string | null> {
  known ??= findFolder().catch(() => {
    known = undefined;
    return null;
  });
  return known;
}
