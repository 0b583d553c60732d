// The filter graph of a question card's section: the drawn card, over the last
// frame of the scene before it when the question holds that frame.
import { encoderInitArgs, encoderUploadSuffix } from "../../base/ffmpeg/player";
import { FilterGraph, type Graph } from "./filter-graph";
import { safeColor, secs } from "./numbers";
import { sectionOutput } from "./scene-graph";
import type { RenderSettings, SectionPiece } from "./settings";

export function cardSectionGraph(s: RenderSettings, piece: SectionPiece, pictureKey: string, heldFrom?: string): Graph {
  const { width: W, height: H, fps } = s.size;
  const d = piece.duration;
  const g = new FilterGraph(fps);
  let video = g.chain([g.held(s.image(pictureKey), d)], [`scale=${W}:${H}`, "setsar=1"], "card");
  if (heldFrom !== undefined) {
    const index = g.videoInput(["-sseof", "-0.5", "-i", heldFrom]);
    const frame = g.chain(
      [`${index}:v`],
      ["reverse", "trim=end_frame=1", "setpts=PTS-STARTPTS", `scale=${W}:${H}`, "setsar=1", `fps=${fps}`, `tpad=stop_mode=clone:stop_duration=${secs(d)}`, `trim=duration=${secs(d)}`],
      g.label("xv"),
    );
    video = g.chain([frame, video], ["overlay=format=auto"], g.label("v"));
  }
  const vf = ["format=yuv420p"];
  const af = ["anullsrc=r=48000:cl=stereo", `atrim=0:${secs(d)}`];
  if (piece.fadeIn && piece.fadeIn.duration > 0) {
    vf.push(`fade=t=in:st=0:d=${secs(piece.fadeIn.duration)}:color=${safeColor(piece.fadeIn.color)}`);
    af.push(`afade=t=in:st=0:d=${secs(piece.fadeIn.duration)}`);
  }
  if (piece.fadeOut && piece.fadeOut.duration > 0) {
    const st = secs(d - piece.fadeOut.duration);
    vf.push(`fade=t=out:st=${st}:d=${secs(piece.fadeOut.duration)}:color=${safeColor(piece.fadeOut.color)}`);
    af.push(`afade=t=out:st=${st}:d=${secs(piece.fadeOut.duration)}`);
  }
  const upload = encoderUploadSuffix(s.encoder);
  if (upload) vf.push(upload.slice(1));
  video = g.chain([video], vf, g.label("v"));
  const audio = g.chain([], af, g.label("a"));
  return g.result(encoderInitArgs(s.encoder), sectionOutput(s, video, audio, d));
}
