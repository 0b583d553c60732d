// Transcription in a plain browser runs whisper in a worker; until that worker
// is part of this build, asking for it fails with one plain sentence.
import { t } from "../../i18n/index";
import type { Transcript } from "../../library/side-files";
import type { TranscribeOptions } from "./progress";

export async function transcribeInBrowser(_file: Blob, _options: TranscribeOptions = {}): Promise<Transcript> {
  throw new Error(t("Transcribing in the browser isn't available in this version of Velmora yet."));
}
