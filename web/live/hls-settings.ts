// How the watch page's player follows a live stream: three segments behind the live edge, back to
// it once ten behind, an endless live window unless viewers may rewind, and no reading of captions
// carried in the video (the page shows its own caption line). Kept apart so that every player of a
// broadcast, and the measurements of one, use the very same settings.
export function hlsSettings(rewind: boolean) {
  return {
    liveSyncDurationCount: 3,
    liveMaxLatencyDurationCount: 10,
    liveDurationInfinity: !rewind,
    enableCEA708Captions: false,
  };
}
