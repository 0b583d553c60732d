import { t } from "../i18n/index";

// The one failure type of every cloud call, with a sentence fit to show as it is.

/** The address the default sentences send people to; a build setting. */
export const supportEmail: string = (import.meta.env["VITE_VELMORA_SUPPORT_EMAIL"] as string | undefined) || "support@velmora.example";

export class CloudError extends Error {
  override readonly name = "CloudError";
  constructor(
    /** HTTP status, 0 when the service could not be reached. */
    readonly status: number,
    readonly code: string,
    message: string,
    /** The parsed answer body, or an empty record. */
    readonly detail: Record<string, unknown> = {},
  ) {
    super(message);
  }
}

/** The sentence for a failed answer that brought none of its own. */
export function defaultSentence(status: number): string {
  if (status === 502 || status === 503 || status === 504 || status >= 520)
    return t("Velmora's servers aren't answering right now. Try again in a few minutes.");
  if (status >= 500)
    return t("Something went wrong on Velmora's servers. Try again in a few minutes, and if it keeps happening, write to {supportEmail}.", [supportEmail]);
  return t("Velmora's servers couldn't do that (error {status}). If it keeps happening, write to {supportEmail}.", [status, supportEmail]);
}

export function offlineError(): CloudError {
  return new CloudError(0, "offline", t("Can't reach Velmora's servers. Check your connection and try again."));
}

/** The text of any failure: an error's message, else the value as text. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string")
    return (error as { message: string }).message;
  return String(error);
}
