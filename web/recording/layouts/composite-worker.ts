// Composes the screen and camera frames of a take into one track, off the
// page's thread. Only the newest frame of each input is kept; a frame due while
// the previous write is pending is skipped, so nothing queues.
import { CAMERA_UNTIL_KNOWN, drawComposed } from "./compose-frame";
import { fitArrangement, type CameraSize, type Size, type TakeLayout } from "./take-layouts";

interface Start {
  screen: ReadableStream<VideoFrame>;
  camera: ReadableStream<VideoFrame>;
  writable: WritableStream<VideoFrame>;
  layout: TakeLayout;
  cameraSize: CameraSize;
  box: Size;
  fps: number;
}

let stopped = false;
let stop: () => void = () => {
  stopped = true;
};

self.onmessage = (event: MessageEvent<Start | "stop">) => {
  if (event.data === "stop") stop();
  else void compose(event.data);
};

async function compose(start: Start): Promise<void> {
  const newest: { screen: VideoFrame | null; camera: VideoFrame | null } = { screen: null, camera: null };
  const readers = { screen: start.screen.getReader(), camera: start.camera.getReader() };
  const writer = start.writable.getWriter();
  const keep = async (which: "screen" | "camera") => {
    try {
      for (;;) {
        const { value, done } = await readers[which].read();
        if (done || !value) return;
        if (stopped) {
          value.close();
          return;
        }
        newest[which]?.close();
        newest[which] = value;
      }
    } catch {
      // The track ended or the page stopped us.
    }
  };
  void keep("screen");
  void keep("camera");

  let canvas: OffscreenCanvas | null = null;
  let context: OffscreenCanvasRenderingContext2D | null = null;
  let fitted: ReturnType<typeof fitArrangement> | null = null;
  let writing = false;
  const tick = () => {
    const screen = newest.screen;
    if (stopped || writing || !screen) return;
    const screenSize = { width: screen.displayWidth, height: screen.displayHeight };
    const camera = newest.camera;
    const cameraSize = camera ? { width: camera.displayWidth, height: camera.displayHeight } : CAMERA_UNTIL_KNOWN;
    if (!fitted || !sameSize(fitted.screenSize, screenSize) || !sameSize(fitted.cameraSize, cameraSize)) {
      fitted = fitArrangement(start.layout, start.cameraSize, screenSize, cameraSize, start.box);
      canvas ??= new OffscreenCanvas(fitted.width, fitted.height);
      canvas.width = fitted.width;
      canvas.height = fitted.height;
      context = canvas.getContext("2d", { alpha: false });
    }
    drawComposed(context!, fitted, screen, camera);
    const frame = new VideoFrame(canvas!, { timestamp: Math.round(performance.now() * 1000) });
    writing = true;
    writer.write(frame).then(
      () => {
        writing = false;
      },
      () => stop(),
    ).finally(() => frame.close());
  };
  const timer = setInterval(tick, 1000 / start.fps);
  stop = () => {
    if (stopped && !timer) return;
    stopped = true;
    clearInterval(timer);
    void readers.screen.cancel().catch(() => undefined);
    void readers.camera.cancel().catch(() => undefined);
    newest.screen?.close();
    newest.camera?.close();
    newest.screen = newest.camera = null;
    void writer.close().catch(() => undefined);
  };
  if (stopped) stop();
}

const sameSize = (a: Size, b: Size) => a.width === b.width && a.height === b.height;
