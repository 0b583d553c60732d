// How a recording's captions stand, read from its side files.
import { readCaptionCheck, readCaptions, readSkipped } from "../../library/side-files";
import { checkStatus, type CaptionCheck } from "../../speech/captions/index";
import type { CaptionsState } from "./texts";

export async function captionsState(media: string): Promise<CaptionsState> {
  const [cues, record, skipped] = await Promise.all([
    readCaptions(media).catch(() => undefined),
    readCaptionCheck(media).catch(() => undefined),
    readSkipped(media).catch(() => []),
  ]);
  const check = record && typeof record["captions"] === "string" ? (record as unknown as CaptionCheck) : undefined;
  const status = checkStatus(check, cues);
  return {
    status,
    hasCaptions: (cues?.length ?? 0) > 0 || (check?.embedded === true && status !== "unchecked"),
    stale: record !== undefined && status === "unchecked",
    skipped: skipped.filter((entry) => !entry.resolved).length,
  };
}
