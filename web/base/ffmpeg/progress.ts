// FFmpeg's status lines on standard error, turned into a fraction of the job done.

const hms = /(\d+):(\d+):(\d+(?:\.\d+)?)/;
const durationField = /Duration: ([\d:.]+)/;
const timeField = /time=([\d:.]*)/;

/** Seconds of the first h:m:s time in `text`, or undefined. */
export function parseFfmpegTime(text: string): number | undefined {
  const found = hms.exec(text);
  if (!found) return undefined;
  return Number(found[1]) * 3600 + Number(found[2]) * 60 + Number(found[3]);
}

export type ProgressCallback = (fraction: number | undefined) => void;

export interface ProgressReader {
  /** Reads one line of standard error. */
  line(text: string): void;
  /** The run ended with exit code 0: the job is whole. */
  completed(): void;
}

/**
 * Reports one fraction per status line: time= over the total, which is the caller's
 * `durationSecs` or else the input's last "Duration:" line. A fraction never goes back,
 * so a bar fed from it doesn't jump; undefined means it can't be told.
 */
export function progressReader(durationSecs: number | undefined, report: ProgressCallback): ProgressReader {
  let total = durationSecs;
  let highest = 0;
  let reachedEnd = false;
  return {
    line(text) {
      if (durationSecs === undefined) {
        const duration = durationField.exec(text);
        if (duration) total = parseFfmpegTime(duration[1]!);
      }
      const time = timeField.exec(text);
      // time=N/A and the negative times of the first packets say nothing.
      if (!time || time[1] === "") return;
      const seconds = parseFfmpegTime(time[1]!);
      if (!total || seconds === undefined) return report(undefined);
      highest = Math.max(highest, Math.min(1, seconds / total));
      reachedEnd = highest === 1;
      report(highest);
    },
    completed() {
      // FFmpeg's last time= is where the last frame starts, short of the end by a frame.
      if (!reachedEnd) report(1);
      reachedEnd = true;
    },
  };
}
