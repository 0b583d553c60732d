// The frames, sound and subtitles of a browser render, made side by side into
// one muxer: each frame composed on the canvas and encoded for one frame's
// time, the sound mixed in 20-second blocks, each caption track as WebVTT.
import { AudioBufferSource, CanvasSource, TextSubtitleSource, type AudioCodec, type VideoCodec } from "mediabunny";
import { toWebVtt, type CaptionCue } from "../../../library/webvtt";
import { languageCode } from "../../export/join-graph";
import type { PlayTimeline, UnderState } from "../../player/frame-state";
import { frameCount, frameLayers, frameTime, soundEnvelopes, type BrowserFormat } from "../../player/render-plan";
import type { Project } from "../../project/model";
import { Composer } from "./compose";
import type { OpenedMedia } from "./media";
import { mixSound } from "./mix";
import type { RenderTarget } from "./output";

export interface CaptionTrack {
  language: string;
  label: string;
  cues: CaptionCue[];
}

export interface FramesJob {
  project: Project;
  show: PlayTimeline;
  size: { width: number; height: number; fps: number };
  format: BrowserFormat;
  media: OpenedMedia;
  silent: ReadonlySet<string>;
  filters: boolean;
  videoKbps: number;
  audioKbps: number;
  captions?: readonly CaptionTrack[];
  /** The background pictures under a scene rendered alone, at a time; the timeline's own otherwise. */
  underAt?: (time: number) => UnderState[];
  target: RenderTarget;
  signal?: AbortSignal;
  /** After each frame: how many are done, of how many, and the time of the last. */
  onFrame?: (done: number, frames: number, time: number) => void;
}

/** Renders the whole timeline into the target's output and finalizes it; cancels the output on failure. */
export async function renderFrames(job: FramesJob): Promise<void> {
  const { project, show, size, format, media, target } = job;
  const output = target.output;
  // A failure of one part stops the others too.
  const failed = new AbortController();
  const signal = job.signal ? AbortSignal.any([job.signal, failed.signal]) : failed.signal;
  const stopped = () => {
    if (signal.aborted) throw signal.reason;
  };
  const composer = new Composer(project, size, media, job.filters);
  try {
    const video = new CanvasSource(composer.canvas as HTMLCanvasElement | OffscreenCanvas, {
      codec: format.video as VideoCodec,
      bitrate: job.videoKbps * 1000,
      keyFrameInterval: 2,
      // The encoders' fast settings: at the plan's bit rate the picture holds, and a render takes a fraction of the time.
      latencyMode: "realtime",
    });
    output.addVideoTrack(video, { frameRate: size.fps });
    const sound = new AudioBufferSource({ codec: format.audio as AudioCodec, bitrate: job.audioKbps * 1000 });
    output.addAudioTrack(sound);
    const subtitles = (job.captions ?? []).map((track) => {
      const source = new TextSubtitleSource("webvtt");
      const code = languageCode(track.language);
      output.addSubtitleTrack(source, { name: track.label, ...(code ? { languageCode: code } : {}) });
      return { source, track };
    });
    await output.start();
    const duration = show.duration ?? 0;
    const frames = frameCount(duration, size.fps);
    const pictures = async () => {
      for (let i = 0; i < frames; i++) {
        stopped();
        const time = frameTime(i, size.fps);
        const visits = frameLayers(project, show, time, size);
        if (job.underAt) for (const visit of visits) if (visit.kind === "scene") visit.under = job.underAt(time);
        await composer.draw(visits);
        await video.add(time / 1_000_000, 1 / size.fps);
        job.onFrame?.(i + 1, frames, time);
      }
      video.close();
    };
    const mix = async () => {
      const envelopes = soundEnvelopes(project, show, job.silent);
      await mixSound(envelopes, media.sounds, frameTime(frames, size.fps), (block) => sound.add(block), signal);
      sound.close();
    };
    const texts = async () => {
      for (const { source, track } of subtitles) {
        stopped();
        await source.add(toWebVtt(track.cues));
        source.close();
      }
    };
    await Promise.all([pictures(), mix(), texts()].map((part) => part.catch((error: unknown) => {
      failed.abort(error);
      throw error;
    })));
    stopped();
    await output.finalize();
  } catch (error) {
    failed.abort(error);
    if (output.state !== "finalized" && output.state !== "canceled") await output.cancel().catch(() => undefined);
    throw error;
  } finally {
    await composer.close();
  }
}
