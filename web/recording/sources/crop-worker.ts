// Crops every frame of a captured track to the region's rectangle, off the page's thread.
import { cropRect, type Region } from "./region";

interface Start {
  readable: ReadableStream<VideoFrame>;
  writable: WritableStream<VideoFrame>;
  region: Region;
}

self.onmessage = async (event: MessageEvent<Start>) => {
  const { readable, writable, region } = event.data;
  const reader = readable.getReader();
  const writer = writable.getWriter();
  // After a frame can't be cut directly, frames are drawn into a canvas of the rectangle's size for good.
  let canvas: OffscreenCanvas | undefined;
  try {
    for (;;) {
      const { value: frame, done } = await reader.read();
      if (done || !frame) break;
      let out: VideoFrame | undefined;
      try {
        const rect = cropRect(region, frame.displayWidth, frame.displayHeight);
        if (!canvas) {
          try {
            out = new VideoFrame(frame, { visibleRect: rect, displayWidth: rect.width, displayHeight: rect.height });
          } catch {
            canvas = new OffscreenCanvas(rect.width, rect.height);
          }
        }
        if (canvas) {
          if (canvas.width !== rect.width || canvas.height !== rect.height) {
            canvas.width = rect.width;
            canvas.height = rect.height;
          }
          canvas.getContext("2d")!.drawImage(frame, rect.x, rect.y, rect.width, rect.height, 0, 0, rect.width, rect.height);
          out = new VideoFrame(canvas, { timestamp: frame.timestamp });
        }
      } finally {
        frame.close();
      }
      if (out) await writer.write(out);
    }
  } catch {
    // The track ended or the page stopped us.
  } finally {
    await reader.cancel().catch(() => undefined);
    await writer.close().catch(() => undefined);
  }
};
