import { describe, expect, it } from "vitest";
import { EditState } from "./edit-state";

describe("the edit on screen", () => {
  it("marks a cut with two presses of X, keeps mutes outside cuts, and undoes and redoes whole steps", () => {
    const edit = new EditState(20);
    expect(edit.mark("cut", 5)).toBeNull();
    expect(edit.mark("cut", 3)).toEqual({ start: 3, end: 5 });
    edit.mark("mute", 4);
    edit.mark("mute", 8);
    expect(edit.mutes).toEqual([{ start: 5, end: 8 }]);
    expect(edit.remaining).toBe(18);
    expect(edit.undo()).toBe(true);
    expect(edit.mutes).toEqual([]);
    expect(edit.redo()).toBe(true);
    expect(edit.mutes).toEqual([{ start: 5, end: 8 }]);
    edit.change((draft) => (draft.sound.speed = 2));
    expect(edit.remaining).toBe(9);
    expect(edit.redo()).toBe(false);
  });

  it("marks fillers as one undo step and changes nothing for a no-op", () => {
    const edit = new EditState(10);
    expect(edit.markMany([{ start: 1, end: 2 }, { start: 6, end: 7 }], [{ start: 3, end: 3.5 }])).toBe(true);
    expect(edit.markMany([{ start: 1, end: 2 }], [])).toBe(false);
    expect(edit.cuts.length).toBe(2);
    edit.undo();
    expect([edit.cuts, edit.mutes, edit.changed, edit.canUndo]).toEqual([[], [], false, false]);
  });

  it("puts back part of a cut and finds the cut under the playhead", () => {
    const edit = new EditState(10);
    edit.addSpan("cut", { start: 2, end: 6 });
    expect(edit.cutAt(3)).toEqual({ start: 2, end: 6 });
    edit.putBack({ start: 2, end: 4 });
    expect(edit.cuts).toEqual([{ start: 4, end: 6 }]);
    expect(edit.cutAt(3)).toBeUndefined();
  });
});
