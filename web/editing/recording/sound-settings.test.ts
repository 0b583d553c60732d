import { describe, expect, it } from "vitest";
import { atempoChain, defaultPicture, defaultSound, linearGain, measureArgs, parseLoudness, pictureFilters, pitchLabel, soundFilter, soundSummary } from "./sound-settings";

describe("sound filters", () => {
  it.each([
    [3, ["atempo=2", "atempo=1.5"]],
    [0.3, ["atempo=0.5", "atempo=0.6"]],
    [1, []],
    [4, ["atempo=2", "atempo=2"]],
  ])("speed %s is %j", (speed, chain) => expect(atempoChain(speed)).toEqual(chain));

  it("refuses a speed of 0", () => expect(() => atempoChain(0)).toThrow("A speed must be more than 0."));

  it("raises the pitch by an octave at 48 kHz and keeps the speed", () => {
    expect(soundFilter({ ...defaultSound(), pitch: 12 }, 48_000)).toBe("asetrate=96000,aresample=48000,atempo=0.5");
  });

  it.each([
    ["strong noise with the model", { noise: "strong" }, 44_100, true, "aresample=48000,arnndn=m=cb.rnnn,afftdn=nr=12:nf=-50,atrim=start_sample=1680,asetpts=PTS-1680/48000/TB,apad=pad_len=1680,aresample=44100"],
    ["light noise with the model", { noise: "light" }, 48_000, true, "aresample=48000,arnndn=m=cb.rnnn:mix=0.6,atrim=start_sample=480,asetpts=PTS-480/48000/TB,apad=pad_len=480"],
    ["medium noise without the model", { noise: "medium" }, 48_000, false, "aresample=48000,afftdn=nr=18:nf=-40,atrim=start_sample=1200,asetpts=PTS-1200/48000/TB,apad=pad_len=1200"],
    [
      "a clearer voice with more bass",
      { voice: "clearer", bass: "more" },
      48_000,
      false,
      "highpass=f=80,bandreject=f=50:width_type=h:width=3,bandreject=f=60:width_type=h:width=3,bandreject=f=100:width_type=h:width=3,bandreject=f=120:width_type=h:width=3,bandreject=f=150:width_type=h:width=3,bandreject=f=180:width_type=h:width=3,equalizer=f=250:t=q:w=1:g=-2,equalizer=f=3000:t=q:w=1:g=4,bass=g=5,acompressor=threshold=-21dB:ratio=3:attack=10:release=150:makeup=2",
    ],
  ])("%s", (_case, changes, rate, model, chain) => expect(soundFilter({ ...defaultSound(), ...changes } as never, rate, undefined, model)).toBe(chain));

  it("measures loudness first and applies the measurement after", () => {
    const loud = { ...defaultSound(), loudness: true };
    expect(soundFilter(loud, 48_000, "measure")).toBe("loudnorm=I=-16:TP=-1.5:LRA=11:print_format=json,aresample=48000,aformat=channel_layouts=mono|stereo|2.1|quad|5.0|5.1|7.1");
    expect(soundFilter(loud, 48_000, { i: -20.5, tp: -4, lra: 6, thresh: -31, offset: 0.25 })).toBe(
      "loudnorm=I=-16:TP=-1.5:LRA=11:measured_I=-20.5:measured_TP=-4:measured_LRA=6:measured_thresh=-31:offset=0.25:linear=true,aresample=48000,aformat=channel_layouts=mono|stereo|2.1|quad|5.0|5.1|7.1",
    );
    expect(soundFilter(loud, 48_000)).toBe("");
  });

  it("reads loudnorm's report and tells whether a linear gain reaches the target", () => {
    const report = `[Parsed_loudnorm_0 @ 0x5] \n{\n\t"input_i" : "-16.40",\n\t"input_tp" : "-3.10",\n\t"input_lra" : "4.20",\n\t"input_thresh" : "-26.60",\n\t"output_i" : "-16.01",\n\t"target_offset" : "0.01"\n}\n`;
    const m = parseLoudness(report)!;
    expect(m).toEqual({ i: -16.4, tp: -3.1, lra: 4.2, thresh: -26.6, offset: 0.01 });
    expect(linearGain(m)).toBeCloseTo(0.4);
    expect(linearGain({ ...m, tp: -1 })).toBeNull();
    // A perfectly steady level has no range, and the sidecar then evens it out dynamically.
    expect(linearGain({ ...m, lra: 0 })).toBeNull();
    expect(parseLoudness(report.replace("-16.40", "-inf"))).toBeNull();
    expect(parseLoudness("no report")).toBeNull();
  });

  it("measures only the kept sound", () => {
    const args = measureArgs({ input: "a.mp4", keep: [{ start: 0, end: 1 }, { start: 2, end: 3 }], soundFilter: "loudnorm", seek: 0 });
    expect(args.join(" ")).toContain("[a0][a1]concat=n=2:v=0:a=1[a];[a]loudnorm[asound] -map [asound] -f null -");
  });
});

describe("picture filters and summaries", () => {
  it("turns, mirrors, crops to an even size and adjusts colours in RGB", () => {
    expect(pictureFilters(defaultPicture())).toEqual([]);
    const filters = pictureFilters({ turns: 1, mirrored: true, crop: { top: 0.1, right: 0, bottom: 0.1, left: 0.25 }, adjust: { brightness: 0, contrast: 20, saturation: -100 } });
    expect(filters[0]).toBe("transpose=clock");
    expect(filters[1]).toBe("hflip");
    expect(filters[2]).toBe("crop=w='max(2,min(2*trunc(iw/2),2*round(iw*0.75/2)))':h='max(2,min(2*trunc(ih/2),2*round(ih*0.8/2)))':x='round(iw*0.25)':y='round(ih*0.1)'");
    expect(filters.slice(3)).toEqual([
      "format=gbrp",
      "lutrgb=r='clip((min(255,val*1)-127.5)*1.2+127.5+0.5,0,255)':g='clip((min(255,val*1)-127.5)*1.2+127.5+0.5,0,255)':b='clip((min(255,val*1)-127.5)*1.2+127.5+0.5,0,255)'",
      "colorchannelmixer=rr=0.213:rg=0.715:rb=0.072:gr=0.213:gg=0.715:gb=0.072:br=0.213:bg=0.715:bb=0.072",
      "format=yuv420p",
    ]);
  });

  it("says what changed", () => {
    expect(soundSummary({ ...defaultSound(), noise: "strong", bass: "less", speed: 1.25, pitch: -2 })).toEqual(["much less noise", "less bass", "1.25× speed", "pitch −2 semitones"]);
    expect(pitchLabel(1)).toBe("+1 semitone");
  });
});
