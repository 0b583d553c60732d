// What the end-to-end tests call in the page: the transcription pipeline.
export * from "../../web/speech/pipeline/index";
