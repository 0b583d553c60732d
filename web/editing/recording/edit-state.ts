// The edit of the recording on screen: cuts, mutes, sound and picture, the
// start of a cut or mute being marked, and undo and redo of whole steps.
// Mutes are always kept outside the cuts.
import { defaultPicture, defaultSound, speedChanged, type PictureSettings, type SoundSettings } from "./sound-settings";
import { addCut, keepSpans, keptSeconds, mergeSpans, mutesOutsideCuts, removeFromCuts, type Span } from "./spans";

export interface EditSnapshot {
  cuts: Span[];
  mutes: Span[];
  sound: SoundSettings;
  picture: PictureSettings;
}

export type MarkKind = "cut" | "mute";

const clone = (s: EditSnapshot): EditSnapshot => structuredClone(s);
const same = (a: EditSnapshot, b: EditSnapshot) => JSON.stringify(a) === JSON.stringify(b);

export class EditState {
  current: EditSnapshot = { cuts: [], mutes: [], sound: defaultSound(), picture: defaultPicture() };
  /** Where a cut or mute being marked starts. */
  pending: { at: number; kind: MarkKind } | null = null;
  readonly #undo: EditSnapshot[] = [];
  readonly #redo: EditSnapshot[] = [];

  constructor(public duration = 0) {}

  get cuts(): readonly Span[] {
    return this.current.cuts;
  }
  get mutes(): readonly Span[] {
    return this.current.mutes;
  }
  get canUndo(): boolean {
    return this.#undo.length > 0;
  }
  get canRedo(): boolean {
    return this.#redo.length > 0;
  }
  /** Anything that saving would change. */
  get changed(): boolean {
    return !same(this.current, { cuts: [], mutes: [], sound: defaultSound(), picture: defaultPicture() });
  }
  get keep(): Span[] {
    return keepSpans(this.current.cuts, this.duration);
  }
  /** The length once saved. */
  get remaining(): number {
    return keptSeconds(this.current.cuts, this.duration) / this.current.sound.speed;
  }
  get speedChanged(): boolean {
    return speedChanged(this.current.sound.speed);
  }

  /** Makes one undoable step of `change` on a copy; nothing is recorded when it changes nothing. */
  change(change: (draft: EditSnapshot) => void): boolean {
    const draft = clone(this.current);
    change(draft);
    draft.cuts = mergeSpans(draft.cuts, this.duration);
    draft.mutes = mutesOutsideCuts(draft.mutes, draft.cuts, this.duration);
    if (same(draft, this.current)) return false;
    this.#undo.push(this.current);
    this.#redo.length = 0;
    this.current = draft;
    return true;
  }

  /** X or M: starts a mark at `t`, or with a start point makes the span from it to `t`. */
  mark(kind: MarkKind, t: number): Span | null {
    if (!this.pending || this.pending.kind !== kind) {
      this.pending = { at: t, kind };
      return null;
    }
    const span = { start: Math.min(this.pending.at, t), end: Math.max(this.pending.at, t) };
    this.pending = null;
    this.addSpan(kind, span);
    return span;
  }

  addSpan(kind: MarkKind, span: Span): boolean {
    return this.change((draft) => {
      if (kind === "cut") draft.cuts = addCut(draft.cuts, span, this.duration);
      else draft.mutes = [...draft.mutes, span];
    });
  }

  putBack(span: Span): boolean {
    return this.change((draft) => (draft.cuts = removeFromCuts(draft.cuts, span, this.duration)));
  }

  unmute(mute: Span): boolean {
    return this.change((draft) => (draft.mutes = draft.mutes.filter((m) => m.start >= mute.end || m.end <= mute.start)));
  }

  /** Marks found fillers and pauses as one step. */
  markMany(cuts: readonly Span[], mutes: readonly Span[]): boolean {
    return this.change((draft) => {
      draft.cuts = mergeSpans([...draft.cuts, ...cuts], this.duration);
      draft.mutes = [...draft.mutes, ...mutes];
    });
  }

  resetCuts(): boolean {
    return this.change((draft) => {
      draft.cuts = [];
      draft.mutes = [];
    });
  }

  undo(): boolean {
    const previous = this.#undo.pop();
    if (!previous) return false;
    this.#redo.push(this.current);
    this.current = previous;
    return true;
  }

  redo(): boolean {
    const next = this.#redo.pop();
    if (!next) return false;
    this.#undo.push(this.current);
    this.current = next;
    return true;
  }

  /** Another file, or the edit saved: everything starts again. */
  reset(duration = this.duration): void {
    this.duration = duration;
    this.current = { cuts: [], mutes: [], sound: defaultSound(), picture: defaultPicture() };
    this.pending = null;
    this.#undo.length = 0;
    this.#redo.length = 0;
  }

  /** The cut holding `t`, if any. */
  cutAt(t: number): Span | undefined {
    return this.current.cuts.find((cut) => t >= cut.start && t < cut.end);
  }
  muteAt(t: number): Span | undefined {
    return this.current.mutes.find((mute) => t >= mute.start && t < mute.end);
  }
}
