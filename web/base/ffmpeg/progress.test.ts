import { describe, expect, it } from "vitest";
import { parseFfmpegTime, progressReader } from "./progress";

describe("parseFfmpegTime", () => {
  it.each([
    ["1:02:03.5", 3723.5],
    ["00:01:40.00", 100],
    ["  Duration: 00:00:03.00, start: 0.000000", 3],
    ["time=100:00:00", 360000],
    ["N/A", undefined],
    ["12.5", undefined],
    ["", undefined],
  ])("%j gives %j", (text, seconds) => {
    expect(parseFfmpegTime(text)).toBe(seconds);
  });
});

// Feeds standard-error lines and collects what the reader reports.
function fed(durationSecs: number | undefined, lines: string[], completed = false) {
  const reports: (number | undefined)[] = [];
  const reader = progressReader(durationSecs, (fraction) => reports.push(fraction));
  for (const line of lines) reader.line(line);
  if (completed) reader.completed();
  return reports;
}

const status = (time: string) => `frame=   12 fps=0.0 q=28.0 size=       0kB time=${time} bitrate=N/A speed=1.2x    `;

describe("progress from standard error", () => {
  it("divides time= by the input's duration and stops at 1", () => {
    expect(fed(undefined, ["  Duration: 00:01:40.00, start: 0.000000, bitrate: 9 kb/s", status("00:00:50.00"), status("00:02:00.00")])).toEqual([0.5, 1]);
  });

  it("can't tell a fraction without a duration", () => {
    expect(fed(undefined, [status("00:00:01.00"), status("00:00:02.00")])).toEqual([undefined, undefined]);
    expect(fed(undefined, ["  Duration: N/A, start: 0.000000", status("00:00:01.00")])).toEqual([undefined]);
    expect(fed(0, [status("00:00:01.00")])).toEqual([undefined]);
  });

  it("prefers the caller's duration to the input's", () => {
    expect(fed(10, ["  Duration: 00:01:00.00, start: 0.0", status("00:00:05.00")])).toEqual([0.5]);
  });

  it("takes the last Duration: line when there are several inputs", () => {
    expect(fed(undefined, ["  Duration: 00:00:10.00, start: 0", "  Duration: 00:00:20.00, start: 0", status("00:00:05.00")])).toEqual([0.25]);
  });

  it("says nothing for negative or unknown times, and nothing for lines without time=", () => {
    expect(fed(10, [status("-00:00:00.02"), status("N/A"), "Press [q] to stop, [?] for help", "Output #0, mp4, to 'x.mp4':"])).toEqual([]);
  });

  it("reports undefined for a time= it can't read", () => {
    expect(fed(10, [status("12.5")])).toEqual([undefined]);
  });

  it("never goes back, and ends at 1 when the run succeeds", () => {
    expect(fed(10, [status("00:00:04.00"), status("00:00:03.00"), status("00:00:09.90")], true)).toEqual([0.4, 0.4, 0.99, 1]);
    expect(fed(10, [status("00:00:10.01")], true)).toEqual([1]);
    expect(fed(undefined, [], true)).toEqual([1]);
  });
});
