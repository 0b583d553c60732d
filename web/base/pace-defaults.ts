// How the prompter's shown position follows the reader, by default. The settings
// store offers these as the preferences' starting values; the pace uses them for
// whatever a caller leaves out.

export interface ReadingPaceOptions {
  /** Words the shown position may run ahead of the last heard word. */
  lead: number;
  /** How much of the recogniser's delay to make up, in ms. */
  headStartMs: number;
  /** How long to keep moving with nothing heard, in ms. */
  coastMs: number;
  /** After this long with nothing heard, show the last heard word again; 0 = never. */
  settleMs: number;
}

export const defaultPaceOptions: ReadingPaceOptions = { lead: 1, headStartMs: 700, coastMs: 1000, settleMs: 3000 };
