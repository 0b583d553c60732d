// The library's menu offers "Extract audio", but the media pipeline that does
// it belongs to the editing area above: the shell registers it here.

export type AudioExtractor = (video: string, options: { onProgress?: (fraction: number | undefined) => void }) => Promise<string>;

let extractor: AudioExtractor | undefined;

export function registerAudioExtractor(run: AudioExtractor): void {
  extractor = run;
}

export function audioExtractor(): AudioExtractor | undefined {
  return extractor;
}
