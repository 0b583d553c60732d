import { describe, expect, it } from "vitest";
import { LoadProgress, type LoadNotice } from "./load-progress";
import { threadCount } from "./protocol";

describe("model download progress", () => {
  it("counts from the first fetched file's download notice, summing files, never below the model's size", () => {
    const reports: [number, number][] = [];
    const fetched = new Set(["onnx/encoder_model.onnx", "onnx/decoder_model_merged_quantized.onnx"]);
    const progress = new LoadProgress(1000, (loaded, total) => reports.push([loaded, total]), (file) => fetched.has(file));
    const notices: LoadNotice[] = [
      { status: "download", file: "config.json" }, // read from the cache: not counted
      { status: "progress", file: "config.json", loaded: 50, total: 50 },
      { status: "initiate", file: "onnx/encoder_model.onnx" },
      { status: "download", file: "onnx/encoder_model.onnx" },
      { status: "progress", file: "onnx/encoder_model.onnx", loaded: 100, total: 600 },
      { status: "download", file: "onnx/decoder_model_merged_quantized.onnx" },
      { status: "progress", file: "onnx/decoder_model_merged_quantized.onnx", loaded: 200, total: 900 },
      { status: "done", file: "onnx/encoder_model.onnx" },
    ];
    notices.forEach((notice) => progress.notice(notice));
    expect(reports).toEqual([
      [100, 1000],
      [300, 1500],
      [800, 1500],
    ]);
  });

  it("reports nothing for a load wholly from the cache", () => {
    const reports: unknown[] = [];
    const progress = new LoadProgress(1000, (...report) => reports.push(report), () => false);
    progress.notice({ status: "download", file: "onnx/encoder_model.onnx" });
    progress.notice({ status: "progress", file: "onnx/encoder_model.onnx", loaded: 600, total: 600 });
    expect(reports).toEqual([]);
  });
});

describe("the runtime's thread count", () => {
  it.each([
    [false, 16, 1],
    [true, 16, 8],
    [true, 4, 3],
    [true, 1, 1],
    [true, undefined, 3],
  ])("isolated %s with %s processors runs %i threads", (isolated, processors, threads) => {
    expect(threadCount(isolated, processors)).toBe(threads);
  });
});
