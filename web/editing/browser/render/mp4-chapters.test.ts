/// <reference types="node" />
// Chapters written into an indexed MP4 (H.264 + Opus, index at the end): the
// first 255 of 300 are kept, and ffmpeg lists them with their times and titles;
// titles are cut on whole characters; a movie without "udta" gets one.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { chplBox, moovWithChapters, titleBytes, topBoxes } from "./mp4-chapters";

const folder = mkdtempSync(join(tmpdir(), "velmora-chpl-"));
afterAll(() => rmSync(folder, { recursive: true, force: true }));

function withChaptersInFile(path: string, marks: { at: number; title: string }[]): void {
  const bytes = new Uint8Array(readFileSync(path));
  const moov = topBoxes(bytes).find((box) => box.type === "moov")!;
  const grown = moovWithChapters(bytes.subarray(moov.at, moov.at + moov.size), marks);
  const out = new Uint8Array(bytes.length - moov.size + grown.length);
  out.set(bytes.subarray(0, moov.at), 0);
  out.set(grown, moov.at);
  out.set(bytes.subarray(moov.at + moov.size), moov.at + grown.length);
  writeFileSync(path, out);
}

describe("MP4 chapters", () => {
  it("keeps 255 of 300 chapters in an indexed MP4, which ffmpeg lists", () => {
    const path = join(folder, "indexed.mp4");
    execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=160x90:r=30:d=3", "-f", "lavfi", "-i", "sine=d=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "libopus", "-strict", "-2", path]);
    const boxes = topBoxes(new Uint8Array(readFileSync(path))).map((box) => box.type);
    expect(boxes.at(-1)).toBe("moov");
    const marks = Array.from({ length: 300 }, (_, i) => ({ at: i * 10_000, title: `Part ${i + 1}` }));
    withChaptersInFile(path, marks);
    const listed = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_chapters", "-of", "json", path]).toString()) as { chapters: { start_time: string; tags: { title: string } }[] };
    expect(listed.chapters).toHaveLength(255);
    expect(listed.chapters[1]!.tags.title).toBe("Part 2");
    expect(Number(listed.chapters[1]!.start_time)).toBeCloseTo(0.01, 6);
    expect(listed.chapters[254]!.tags.title).toBe("Part 255");
    // The file still plays through.
    expect(Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path]).toString())).toBeGreaterThan(2.9);
  });

  it("adds a udta box to a movie that has none, with the sizes corrected", () => {
    const moov = new Uint8Array([0, 0, 0, 16, ...Buffer.from("moov"), 0, 0, 0, 8, ...Buffer.from("mvhd")]);
    const grown = moovWithChapters(moov, [{ at: 1_500_000, title: "Intro" }]);
    const inner = topBoxes(grown.subarray(8));
    expect(inner.map((box) => box.type)).toEqual(["mvhd", "udta"]);
    expect(new DataView(grown.buffer).getUint32(0)).toBe(grown.length);
    const chpl = grown.subarray(8 + inner[1]!.at + 8);
    expect(Buffer.from(chpl.subarray(4, 8)).toString()).toBe("chpl");
    expect([chpl[8], chpl[16]]).toEqual([1, 1]);
    // 1.5 s in 100-nanosecond units.
    expect(new DataView(chpl.buffer, chpl.byteOffset).getBigUint64(17)).toBe(15_000_000n);
  });

  it("cuts titles to 255 bytes on whole characters", () => {
    expect(titleBytes("é".repeat(200)).length).toBe(254);
    expect(titleBytes("a".repeat(300)).length).toBe(255);
    expect(new TextDecoder("utf-8", { fatal: true }).decode(titleBytes("😀".repeat(100)))).toBe("😀".repeat(63));
    expect(chplBox([]).length).toBe(17);
  });
});
