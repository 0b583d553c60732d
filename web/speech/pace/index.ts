// Reading pace: word weights, the timed mode's delays and the shown position.
export { wordWeights, timedDelayMs, PAUSE_WEIGHT } from "./word-weights";
export { ReadingPace, defaultPaceOptions, type ReadingPaceOptions } from "./reading-pace";
