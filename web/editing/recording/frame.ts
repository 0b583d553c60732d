// A still of a video saved as a JPEG in the library's pictures, in the folder
// that matches the video's own.
import { inApp } from "../../base/platform";
import { t } from "../../i18n/index";
import { library, uniquePath } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { joinPath, parentPath, sectionPath } from "../../library/paths";
import { runFfmpegSidecar } from "../../base/ffmpeg/ffmpeg-sidecar";
import { secondsText } from "./cut-args";

const two = (n: number) => String(n).padStart(2, "0");

/** The default name of a frame: the media's name, " at ", and the time as 1m05s or 1h02m05s. */
export function frameName(mediaName: string, time: number): string {
  const whole = Math.max(0, Math.floor(time));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  return `${mediaName} at ${h > 0 ? `${h}h${two(m)}m${two(s)}s` : `${m}m${two(s)}s`}`;
}

async function canvasJpeg(video: HTMLVideoElement): Promise<Blob> {
  if (!video.videoWidth || !video.videoHeight) throw new Error(t("The video isn't ready yet."));
  const canvas = document.createElement("canvas");
  canvas.width = video.videoWidth;
  canvas.height = video.videoHeight;
  canvas.getContext("2d")?.drawImage(video, 0, 0);
  const blob = await new Promise<Blob | null>((done) => canvas.toBlob(done, "image/jpeg", 0.92));
  if (!blob) throw new Error(t("Couldn't save the frame."));
  return blob;
}

/** Saves the frame at `time` of the library video `media` and answers the picture's library path. */
export async function saveFrame(media: string, time: number, name: string, video?: HTMLVideoElement): Promise<string> {
  const lib = library();
  const folder = sectionPath("image", parentPath(joinPath(media)));
  if (!(await lib.exists(folder))) await lib.mkdir(folder);
  const path = await uniquePath(joinPath(folder, `${name}.jpg`));
  if (inApp() && lib.absolutePath) {
    const args = ["-hide_banner", "-y", "-ss", secondsText(Math.max(0, Math.round(time * 1000) / 1000)), "-i", await lib.absolutePath(media)];
    args.push("-frames:v", "1", "-update", "1", "-c:v", "mjpeg", "-q:v", "2", await lib.absolutePath(path));
    const run = await runFfmpegSidecar(args);
    if (run.code !== 0 || !(await lib.exists(path))) {
      await lib.remove(path).catch(() => undefined);
      throw new Error(run.stderr.trim().split("\n").at(-1) || t("FFmpeg couldn't take the frame."));
    }
  } else {
    if (!video) throw new Error(t("The video isn't ready yet."));
    await lib.writeBlob(path, await canvasJpeg(video));
  }
  await libraryStore.changed();
  return path;
}
