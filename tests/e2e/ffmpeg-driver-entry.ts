// What the end-to-end tests call in the page: the driver's two modules.
export * from "../../web/base/ffmpeg/ffmpeg-sidecar";
export * from "../../web/base/ffmpeg/ffmpeg-export";
