// What the end-to-end tests call in the page: the driver's two modules.
export * from "../../web/editing/ffmpeg/ffmpeg-sidecar";
export * from "../../web/editing/ffmpeg/ffmpeg-export";
