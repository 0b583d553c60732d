// Script review (sharing a script for comments) lives with the cloud; the script screen only
// offers it a place. The cloud registers its maker here when the application starts, so this
// area needs nothing of the cloud's.

export interface ScriptReviewHost {
  /** The library path of the loaded script; null while none is loaded. */
  readonly scriptPath: string | null;
  /** The script's display name. */
  readonly scriptName: string;
  /** The current document as Markdown. */
  markdown(): string;
  /** Selects the occurrence of `quote` nearest `near` in the editor; false when it isn't there. */
  selectQuote(quote: string, near: number): boolean;
  requestUpdate(): void;
}

export interface ScriptReview {
  /** The share action and the "Comments" button, for the header. */
  header(): unknown;
  /** The comments panel while it is open. */
  panel(): unknown;
  /** The document was (re)loaded. */
  loaded(): void;
  /** The script was saved under, moved or renamed to `path`. */
  pathChanged(path: string): void;
  dispose(): void;
}

type Maker = (host: ScriptReviewHost) => ScriptReview;

let maker: Maker | null = null;

export function registerScriptReview(make: Maker): void {
  maker = make;
}

/** The review of a script screen, when the application offers one. */
export const makeScriptReview = (host: ScriptReviewHost): ScriptReview | null => maker?.(host) ?? null;
