// The page's FFmpeg driver, bundled as one script that end-to-end tests run inside the
// real program's page, where it reaches the real shell plugin.
import { pageBundle } from "./page-bundle";

/** A script that puts the driver's exports on `window.ffmpegDriver`. */
export const driverScript = (): Promise<string> => pageBundle("ffmpeg-driver-entry.ts", "ffmpegDriver");
