// Transcription in a plain browser runs whisper in a worker; its code loads on first use.
import type { Transcript } from "../../library/side-files";
import type { TranscribeOptions } from "./progress";

export async function transcribeInBrowser(file: Blob, options: TranscribeOptions = {}): Promise<Transcript> {
  const whisper = await import("../whisper/drivers");
  return whisper.transcribeInBrowser(file, options);
}
