// What the graph builders are given: the project, the frame, where files are,
// and how to encode.
import type { H264Candidate } from "../../base/ffmpeg/player";
import type { Fade } from "../project/flow/timeline";
import type { Project } from "../project/model";

export interface RenderSettings {
  project: Project;
  size: { width: number; height: number; fps: number };
  /** The disk path of an asset's file. */
  file(asset: string): string;
  /** Video assets without sound. */
  silent: ReadonlySet<string>;
  /** The disk path of a drawn picture. */
  image(key: string): string;
  /** The disk path of a file in the work folder. */
  workFile(name: string): string;
  encoder: H264Candidate;
  videoKbps: number;
  audioKbps: number;
  fragmented?: boolean;
}

/** The part of a plan's piece a section needs. */
export interface SectionPiece {
  duration: number;
  fadeIn?: Fade;
  fadeOut?: Fade;
}

/** A background track's picture under a scene section. */
export interface UnderPicture {
  soundtrack: string;
  asset: string;
  kind: "image" | "video";
  fit: "cover" | "contain";
  loop: boolean;
  /** Media time at the section's start (videos). */
  position: number;
  /** How long the first frame is held. */
  hold: number;
}
