// What exports and previews build on: the bundled FFmpeg's abilities, the size of a
// video, and the two ready-made conversions.
export {
  availableEncoders,
  availableFilters,
  encoderHasWorked,
  encoderWorked,
  h264Encoders,
  parseEncoderNames,
  parseFilterNames,
  workingH264Encoder,
} from "./encoders";
export { parseVideoInfo, probeVideo, type VideoInfo } from "./video-info";
export { transcodeAudioToM4a, transcodeVideoToMp4, type Mp4Options } from "./transcode";
