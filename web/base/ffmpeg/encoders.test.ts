import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseEncoderNames, parseFilterNames } from "./encoders";
import { fakeSidecar, listsX264 } from "./testing/fake-sidecar";
import { scratchFolder } from "./testing/media";
import { installNodeShell, type NodeShell } from "./testing/node-shell";

// A new page: every per-page memory starts empty.
async function freshPage() {
  vi.resetModules();
  return import("./ffmpeg-export");
}

describe("reading FFmpeg's lists", () => {
  it("takes encoder names from listing lines and skips the legend", () => {
    const listing = [
      "Encoders:",
      " V..... = Video",
      " A..... = Audio",
      " S..... = Subtitle",
      " .F.... = Frame-level multithreading",
      " ------",
      " V....D h264_videotoolbox    VideoToolbox H.264 Encoder (codec h264)",
      " VFS..D libx264              libx264 H.264 / AVC (codec h264)",
      " A....D aac                  AAC (Advanced Audio Coding)",
      " S..... mov_text             3GPP Timed Text subtitle",
      " v....D lowercase            not a flag field",
      " X....D unknown              not a media type",
    ].join("\n");
    expect([...parseEncoderNames(listing)]).toEqual(["h264_videotoolbox", "libx264", "aac", "mov_text"]);
  });

  it("takes filter names from lines with an inputs->outputs field and skips the legend", () => {
    const listing = [
      "Filters:",
      "  T.. = Timeline support",
      "  A = Audio input/output",
      "  | = Source or sink filter",
      " ... abench            A->A       Benchmark part of a filtergraph.",
      " TSC adelay            A->A       Delay one or more audio channels.",
      " ... color             |->V       Provide an uniformly colored input.",
      " .. amix               N->A       Audio mixing.",
      " T.C fake-name         A->A       a name with a hyphen is no filter name",
      " ... noarrow           A          no inputs and outputs field",
    ].join("\n");
    expect([...parseFilterNames(listing)]).toEqual(["abench", "adelay", "color", "amix"]);
  });
});

describe("discovery with the real FFmpeg", () => {
  let shell: NodeShell | undefined;
  afterEach(() => shell?.uninstall());

  it("lists the encoders and filters the app relies on, sharing one run between callers at the same time", async () => {
    shell = installNodeShell();
    const page = await freshPage();
    const [encoders, again] = await Promise.all([page.availableEncoders(), page.availableEncoders()]);
    expect(again).toBe(encoders);
    for (const name of ["libx264", "aac", "mov_text", "flac", "pcm_s16le"]) expect(encoders).toContain(name);
    const filters = await page.availableFilters();
    for (const name of ["scale", "fps", "format", "sine", "testsrc", "concat", "loudnorm", "xfade", "silencedetect"]) expect(filters).toContain(name);
    await page.availableEncoders();
    expect(shell.spawned).toEqual([
      ["-hide_banner", "-encoders"],
      ["-hide_banner", "-filters"],
    ]);
  });

  it.each([
    ["linux", ["nvenc", "vaapi", "x264"]],
    ["macos", []],
    ["windows", []],
  ])("offers on %s the H.264 candidates this build has: %j", async (target, ids) => {
    shell = installNodeShell({ target });
    const page = await freshPage();
    expect((await page.h264Encoders()).map((candidate) => candidate.id)).toEqual(ids);
  });

  it("picks libx264 here after the hardware encoders fail, once per page, and tries it first from then on", async () => {
    shell = installNodeShell();
    const page = await freshPage();
    const [working, same] = await Promise.all([page.workingH264Encoder(), page.workingH264Encoder()]);
    expect(working?.name).toBe("libx264");
    expect(same).toBe(working);
    expect(page.encoderHasWorked(working!)).toBe(true);
    const tried = shell.spawned.slice(1).map((args) => args[args.indexOf("-c:v") + 1]);
    expect(tried).toEqual(["h264_nvenc", "h264_vaapi", "libx264"]);
    expect(shell.spawned[3]).toEqual([
      "-hide_banner",
      "-filter_complex",
      "color=c=black:s=320x240:r=30:d=0.1,format=yuv420p[v]",
      "-map",
      "[v]",
      "-c:v",
      "libx264",
      "-preset",
      "veryfast",
      "-profile:v",
      "high",
      "-pix_fmt",
      "yuv420p",
      "-g",
      "60",
      "-force_key_frames",
      "expr:gte(t,n_forced*2)",
      "-f",
      "null",
      "-",
    ]);
    expect((await page.h264Encoders()).map((candidate) => candidate.id)).toEqual(["x264", "nvenc", "vaapi"]);
    await page.workingH264Encoder();
    expect(shell.spawned).toHaveLength(4);
  });
});

describe("discovery when things go wrong", () => {
  let shell: NodeShell | undefined;
  let scratch: ReturnType<typeof scratchFolder>;
  beforeEach(() => {
    scratch = scratchFolder();
  });
  afterEach(() => {
    shell?.uninstall();
    scratch.remove();
  });

  it("forgets a list that failed to run, so the next call runs again", async () => {
    shell = installNodeShell({ sidecar: `${scratch.path}/not-there` });
    const page = await freshPage();
    await expect(page.availableEncoders()).rejects.toMatch(/failed to start/);
    // No encoder list, no working encoder; that is not kept either.
    expect(await page.workingH264Encoder()).toBeUndefined();
    shell.uninstall();
    shell = installNodeShell();
    expect(await page.availableEncoders()).toContain("libx264");
    expect((await page.workingH264Encoder())?.name).toBe("libx264");
  });

  it("settles on no encoder for the page when every candidate fails to encode", async () => {
    const fake = fakeSidecar(scratch.path, `${listsX264}\necho "Unknown encoder" >&2; exit 1`);
    shell = installNodeShell({ sidecar: fake.path });
    const page = await freshPage();
    expect(await page.workingH264Encoder()).toBeUndefined();
    expect(await page.workingH264Encoder()).toBeUndefined();
    expect(fake.calls()).toHaveLength(2);
  });

  it("has no usable candidate on a build without an H.264 encoder", async () => {
    const fake = fakeSidecar(scratch.path, `printf ' A....D aac                  AAC\\n'`);
    shell = installNodeShell({ sidecar: fake.path });
    const page = await freshPage();
    expect(await page.h264Encoders()).toEqual([]);
    expect(await page.workingH264Encoder()).toBeUndefined();
    await expect(page.transcodeVideoToMp4("/in.mov", "/out.mp4")).rejects.toThrow("The bundled FFmpeg has no usable H.264 encoder.");
    expect(fake.calls()).toEqual(["-hide_banner -encoders"]);
  });
});
