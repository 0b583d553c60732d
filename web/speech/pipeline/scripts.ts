// Scripts made from speech: the plain text of a recording or file, and a
// Markdown script saved into the library's Scripts folder.
import { t } from "../../i18n/index";
import { libraryStore } from "../../library/library-store";
import { nameProblem } from "../../library/names";
import { baseName, SCRIPTS, stemOf } from "../../library/paths";
import { paragraph, toMarkdown } from "../script/index";
import { transcribeFile } from "./decode";
import { paragraphsText, speechParagraphs } from "./paragraphs";
import type { TranscribeOptions } from "./progress";
import { speechSegments, transcribeBlob } from "./transcripts";

const noSpeechInRecording = () => new Error(t("No speech was found in this recording."));
const noSpeechInFile = () => new Error(t("No speech was found in this file."));

export async function scriptTextFromRecording(path: string, options: TranscribeOptions = {}): Promise<string> {
  const paragraphs = speechParagraphs(await speechSegments(path, options));
  if (paragraphs.length === 0) throw noSpeechInRecording();
  return paragraphsText(paragraphs);
}

export async function scriptTextFromFile(path: string, options: TranscribeOptions = {}): Promise<string> {
  const paragraphs = speechParagraphs((await transcribeFile(path, options)).segments);
  if (paragraphs.length === 0) throw noSpeechInFile();
  return paragraphsText(paragraphs);
}

export async function scriptTextFromBlob(file: Blob, options: TranscribeOptions = {}): Promise<string> {
  const paragraphs = speechParagraphs((await transcribeBlob(file, options)).segments);
  if (paragraphs.length === 0) throw noSpeechInFile();
  return paragraphsText(paragraphs);
}

export interface ScriptFromRecordingOptions extends TranscribeOptions {
  /** The script's name; the recording's name without its extension when empty. */
  name?: string;
}

/** Saves what was said in a recording as a Markdown script; answers the script's library path. */
export async function scriptFromRecording(path: string, options: ScriptFromRecordingOptions = {}): Promise<string> {
  const name = options.name?.trim() || stemOf(baseName(path));
  // The name is the user's: it must not lead out of the Scripts folder or hide the file.
  const problem = nameProblem(name);
  if (problem) throw new Error(problem);
  const paragraphs = speechParagraphs(await speechSegments(path, options));
  if (paragraphs.length === 0) throw noSpeechInRecording();
  const markdown = toMarkdown(paragraphs.map((text) => paragraph(text)));
  return libraryStore.saveBlob(SCRIPTS, `${name}.md`, new Blob([markdown], { type: "text/markdown" }));
}
