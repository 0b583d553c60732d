// Speech turned into the paragraphs of a script: a new paragraph after a pause
// of a second and a half, or at a sentence end once a paragraph is long.
import type { TranscriptSegment } from "../../library/side-files";
import { endsSentence } from "../captions/cues";

const PAUSE = 1.5;
const LONG = 80;

export function speechParagraphs(segments: readonly Pick<TranscriptSegment, "start" | "end" | "text">[]): string[] {
  const paragraphs: string[][] = [];
  let words = 0;
  let lastEnd: number | undefined;
  for (const segment of segments) {
    const text = segment.text.replace(/\s+/g, " ").trim();
    if (text === "") continue;
    const current = paragraphs.at(-1);
    const pause = lastEnd !== undefined && segment.start - lastEnd >= PAUSE - 1e-9;
    if (!current || pause || (words >= LONG && endsSentence(current.at(-1)!))) {
      paragraphs.push([text]);
      words = 0;
    } else current.push(text);
    words += text.split(" ").length;
    lastEnd = segment.end;
  }
  return paragraphs.map((p) => p.join(" "));
}

export const paragraphsText = (paragraphs: readonly string[]) => paragraphs.join("\n\n");
