// Keeping the camera's preview with the screen's: small drift is mended by
// playing the camera a little faster or slower, large drift by a jump.

export interface FollowStep {
  rate: number;
  /** Where the camera jumps to, when it must. */
  seekTo?: number;
}

/** What the camera does, given both positions in seconds and whether the screen plays. */
export function cameraFollow(screenTime: number, cameraTime: number, playing: boolean): FollowStep {
  const drift = screenTime - cameraTime;
  const far = Math.abs(drift);
  if (playing && far <= 1) {
    if (far < 0.04) return { rate: 1 };
    return { rate: 1 + Math.max(-0.1, Math.min(0.1, drift)) };
  }
  if (far > (playing ? 1 : 0.04)) return { rate: 1, seekTo: screenTime };
  return { rate: 1 };
}
