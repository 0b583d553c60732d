import { describe, expect, it } from "vitest";
import { itemById, sceneLength } from "../items";
import type { AnyStep, Item, Project, SceneStep } from "../model";
import { chain, deepFreeze, project, S, scene, track, videoAsset } from "../testing/fixtures";
import { applyEdit, canMoveStep, EditError, type EditOperation } from "./apply";

const clip = (id: string, start: number, duration: number, extra: Partial<Item> = {}): Partial<Item> => ({
  id,
  kind: "clip",
  start,
  duration,
  asset: "v",
  sourceIn: 0,
  ...extra,
});

function threeClips(): Project {
  const s = scene(
    "s",
    [track("V1", [clip("a", 0, 2 * S), clip("b", 2 * S, 2 * S, { sourceIn: 2 * S }), clip("c", 4 * S, 2 * S, { sourceIn: 4 * S })]), track("V2", [clip("d", 3 * S, 2 * S)], { id: "t-V2" })],
    [track("A1", [{ id: "m", kind: "sound", start: 0, duration: 6 * S, asset: "v", sourceIn: 0 }], { id: "t-A1", locked: true })],
  );
  return project([s], { assets: [videoAsset("v", 60)] });
}

const items = (p: Project, trackId: string) =>
  (p.flow.nodes[0] as SceneStep).timeline.video
    .concat((p.flow.nodes[0] as SceneStep).timeline.audio)
    .find((t) => t.id === trackId)!
    .items.map((i) => [i.id, i.start / S, i.duration / S, (i.sourceIn ?? 0) / S]);

const refusal = (p: Project, op: EditOperation): string => {
  try {
    applyEdit(p, op);
  } catch (error) {
    if (error instanceof EditError) return error.message;
    throw error;
  }
  return "no refusal";
};

describe("timeline edits", () => {
  it("overwrites when placing: the old clip keeps its part before (same id) and after (new id, with its transition)", () => {
    const p = project([scene("s", [track("V1", [clip("old", 0, 10 * S), clip("next", 10 * S, 2 * S)])])], { assets: [videoAsset("v")] });
    (p.flow.nodes[0] as SceneStep).timeline.video[0]!.transitions = [{ id: "tr", from: "old", to: "next", kind: "dissolve", duration: S / 2 }];
    const out = applyEdit(p, { op: "place", track: "t-V1", item: clip("new", 2 * S, 3 * S) });
    const v1 = (out.flow.nodes[0] as SceneStep).timeline.video[0]!;
    expect(v1.items.map((i) => [i.id === "old" || i.id === "new" || i.id === "next" ? i.id : "piece", i.start / S, i.duration / S, (i.sourceIn ?? 0) / S])).toEqual([
      ["old", 0, 2, 0],
      ["new", 2, 3, 0],
      ["piece", 5, 5, 5],
      ["next", 10, 2, 0],
    ]);
    expect(v1.transitions[0]!.from).toBe(v1.items[2]!.id);
  });

  it("ripple-removes the middle clip on every unlocked track that doesn't ignore ripples", () => {
    const out = applyEdit(threeClips(), { op: "remove", items: ["b"], ripple: true });
    expect(items(out, "t-V1")).toEqual([
      ["a", 0, 2, 0],
      ["c", 2, 2, 4],
    ]);
    expect(items(out, "t-V2")[0]!.slice(1)).toEqual([2, 1, 1]);
    expect(items(out, "t-A1")).toEqual([["m", 0, 6, 0]]);
  });

  it.each([
    ["start, earlier than the media", { edge: "start", to: -5 * S }, [["b", 0, 4, 0]]],
    ["start, later", { edge: "start", to: 3 * S }, [["b", 3, 1, 3]]],
    ["end, past the media", { edge: "end", to: 100 * S }, [["b", 2, 58, 2]]],
    ["to the same place", { edge: "end", to: 4 * S }, [["b", 2, 2, 2]]],
  ])("trims a clip's %s", (_case, args, expected) => {
    const p = project([scene("s", [track("V1", [clip("b", 2 * S, 2 * S, { sourceIn: 2 * S })])])], { assets: [videoAsset("v", 60)] });
    expect(items(applyEdit(p, { op: "trim", item: "b", ...args }), "t-V1")).toEqual(expected);
  });

  it("changes speed keeping the media: 2× halves a clip and its keyframe times; out-of-range and held frames refuse", () => {
    const p = project([scene("s", [track("V1", [clip("a", 0, 10 * S, { keyframes: [{ at: 4 * S, box: { x: 0, y: 0, width: 1, height: 1 } }] })])])], {
      assets: [videoAsset("v")],
    });
    const out = applyEdit(p, { op: "speed", item: "a", speed: 2 });
    expect(itemById(out, "a")!.item).toMatchObject({ duration: 5 * S, speed: 2, keyframes: [{ at: 2 * S }] });
    expect(refusal(p, { op: "speed", item: "a", speed: 4.5 })).toBe("The speed must be between 0.25× and 4×.");
    const held = applyEdit(p, { op: "update", item: "a", changes: {} });
    (itemById(held, "a")!.item as Item).speed = 0;
    expect(refusal(held, { op: "speed", item: "a", speed: 2 })).toBe("A held frame doesn't play. Change its length instead.");
  });

  it("refuses a transition longer than the media allows, naming the room in seconds", () => {
    const p = project([scene("s", [track("V1", [clip("a", 0, 2 * S, { sourceIn: 57.5 * S }), clip("b", 2 * S, 2 * S, { sourceIn: 10 * S })])])], { assets: [videoAsset("v", 60)] });
    expect(refusal(p, { op: "transition", from: "a", spec: { kind: "dissolve", duration: 1.5 * S } })).toBe("There's only enough media for a 1.0 s transition here.");
    const out = applyEdit(p, { op: "transition", from: "a", spec: { kind: "dissolve", duration: S } });
    expect((out.flow.nodes[0] as SceneStep).timeline.video[0]!.transitions).toHaveLength(1);
  });

  it.each([
    [{ op: "split", item: "a", at: 0 }, "Split somewhere inside the item."],
    [{ op: "split-all", scene: "s", at: 60 * S }, "Nothing plays there to cut."],
    [{ op: "move", item: "m", start: 0 }, "A1 is locked."],
    [{ op: "place", track: "t-A1", item: clip("x", 0, S) }, "A1 is locked."],
    [{ op: "place", track: "t-V2", item: { id: "x", kind: "sound", start: 0, duration: S, asset: "v" } }, "Audio goes on audio tracks."],
    [{ op: "place", track: "t-V2", item: clip("x", 0, S, { asset: "nope" }) }, "That media isn't in the project."],
    [{ op: "place", track: "t-V2", item: clip("x", 0, 0) }, "An item needs a length."],
    [{ op: "roll", item: "c", to: 5 * S }, "A roll needs an item right after this one."],
    [{ op: "close-gap", track: "t-V2", at: S }, "Something on V1 plays in that gap. Lock that track to close the gap on the others."],
    [{ op: "close-gap", track: "t-V1", at: S }, "There's no gap there to close."],
    [{ op: "update", item: "a", changes: { text: "hi" } }, "A clip has no text."],
    [{ op: "remove-track", track: "t-V1" }, "no refusal"],
    [{ op: "update-track", track: "t-V1", changes: { muted: true } }, "Video tracks are hidden, not muted."],
    [{ op: "split-scene", scene: "s", at: 6 * S }, "Split somewhere inside the scene."],
    [{ op: "set-route", node: "s", outcome: "next" }, "That exit isn't connected to anything."],
    [{ op: "remove-node", node: "s" }, "A project needs at least one step."],
    [{ op: "detach-audio", item: "m" }, "A1 is locked."],
    [{ op: "caption-text", scene: "s", captions: "none" }, "Those captions don't exist."],
  ])("refuses %j", (op, message) => expect(refusal(threeClips(), op as EditOperation)).toBe(message));

  it("closes a gap on the tracks that ripple", () => {
    const p = project([scene("s", [track("V1", [clip("a", 0, S), clip("b", 3 * S, S)]), track("V2", [clip("c", 5 * S, S)], { id: "t-V2" })])], { assets: [videoAsset("v")] });
    const out = applyEdit(p, { op: "close-gap", track: "t-V1", at: 2 * S });
    expect(items(out, "t-V1").map((i) => i[1])).toEqual([0, 1]);
    expect(items(out, "t-V2")[0]![1]).toBe(3);
  });

  it("detaches sound onto a free audio track and mutes the clip", () => {
    const out = applyEdit(threeClips(), { op: "detach-audio", item: "a", sound: "snd" });
    const found = itemById(out, "snd")!;
    expect(found.track.name).toBe("A2");
    expect(found.item).toMatchObject({ kind: "sound", start: 0, duration: 2 * S, sourceIn: 0 });
    expect(itemById(out, "a")!.item.volume).toBe(0);
  });
});

describe("scenes and steps", () => {
  it("splits a 10 s scene at 4 s, sharing a cue across the cut and handing over the exits", () => {
    const s = scene("s", [track("V1", [clip("a", 0, 10 * S)])], [], { name: "Intro", exits: { next: "e" }, transitionOut: { kind: "fade", duration: S } });
    const p = project([s, { id: "e", type: "end", exits: {} }], {
      assets: [videoAsset("v")],
      captions: [{ id: "cc", language: "en", label: "English", byAsset: {}, byScene: { s: [{ id: "q", start: 3 * S, end: 5 * S, text: "hello" }] } }],
      soundtracks: [{ id: "bg", asset: "v", sourceIn: 0, startWith: "s", endWith: ["s"], loop: true, whileWaiting: "play" }],
    });
    const out = applyEdit(p, { op: "split-scene", scene: "s", at: 4 * S });
    const [first, second] = out.flow.nodes as SceneStep[];
    expect([sceneLength(first!), sceneLength(second!)]).toEqual([4 * S, 6 * S]);
    expect(second!.name).toBe("Intro (2)");
    expect(first!.exits).toEqual({ next: second!.id });
    expect(second!.exits).toEqual({ next: "e" });
    expect(second!.transitionOut).toEqual({ kind: "fade", duration: S });
    expect(out.captions[0]!.byScene["s"]).toEqual([{ id: "q", start: 3 * S, end: 4 * S, text: "hello" }]);
    expect(out.captions[0]!.byScene[second!.id]).toMatchObject([{ start: 0, end: S, text: "hello" }]);
    expect(out.soundtracks[0]!.endWith).toEqual([second!.id]);
  });

  it("removes a step in the middle of a chain, reconnecting its predecessor to its follower", () => {
    const p = project(chain([scene("a"), scene("b"), scene("c")]));
    const out = applyEdit(p, { op: "remove-node", node: "b" });
    expect(out.flow.nodes.map((n) => [n.id, n.exits])).toEqual([
      ["a", { next: "c" }],
      ["c", {}],
    ]);
  });

  it("adds steps after a branch as new cases, and before the first step", () => {
    const branch: AnyStep = { id: "br", type: "branch", cases: [], exits: { else: "a" } };
    const p = project([branch, scene("a")]);
    const out = applyEdit(p, { op: "add-step", node: scene("n"), after: "br" });
    expect(out.flow.nodes[0]!.exits).toEqual({ else: "a", "case 1": "n" });
    const first = applyEdit(p, { op: "add-step", node: scene("z"), after: null });
    expect(first.flow.start).toBe("z");
    expect(first.flow.nodes[2]!.exits).toEqual({ next: "br" });
  });

  it("moves a step later along the video path and back", () => {
    const p = project(chain([scene("a"), scene("b"), scene("c")]));
    expect(canMoveStep(p, "a")).toEqual({ earlier: false, later: true });
    const out = applyEdit(p, { op: "move-step", node: "a", later: true });
    expect(out.flow.start).toBe("b");
    expect(Object.fromEntries(out.flow.nodes.map((n) => [n.id, n.exits]))).toEqual({ a: { next: "c" }, b: { next: "a" }, c: {} });
    expect(refusal(p, { op: "move-step", node: "c", later: true })).toBe("That step can't move later.");
  });

  it("leaves the shape unchanged when a later operation of a batch fails", () => {
    const p = project([scene("s")]);
    expect(refusal(p, { op: "batch", edits: [{ op: "set-shape", shape: "tall" }, { op: "put-soundtrack", soundtrack: { id: "x", asset: "nope" } }] })).toBe(
      "That media isn't in the project.",
    );
    expect(applyEdit(p, { op: "set-shape", shape: "tall" }).settings).toMatchObject({ width: 1080, height: 1920 });
    expect(p.settings.width).toBe(1920);
  });

  it("stores captions under the language's primary subtag and moves an asset between tracks", () => {
    const p = project([scene("s")], { assets: [videoAsset("v")] });
    const cues = [{ id: "v-c1", start: 0, end: S, text: "hi" }];
    const en = applyEdit(p, { op: "asset-captions", asset: "v", language: "en-GB", cues });
    expect(en.captions).toMatchObject([{ language: "en", label: "British English", byAsset: { v: cues } }]);
    const de = applyEdit(en, { op: "asset-captions", asset: "v", language: "de_DE", cues });
    expect(de.captions.map((c) => [c.language, Object.keys(c.byAsset)])).toEqual([
      ["en", []],
      ["de", ["v"]],
    ]);
  });
});

describe("any sequence of operations", () => {
  // A small deterministic generator, so a failure can be replayed.
  function random(seed: number) {
    let state = seed;
    return () => ((state = (state * 1103515245 + 12345) % 2147483648) / 2147483648);
  }

  it("never changes its input, keeps items sorted and apart, and leaves no dangling transition", () => {
    let applied = 0;
    for (let round = 0; round < 40; round++) {
      const next = random(round + 1);
      const pick = <T>(list: readonly T[]) => list[Math.floor(next() * list.length)]!;
      let p = threeClips();
      (p.flow.nodes[0] as SceneStep).timeline.audio[0]!.locked = round % 2 === 0;
      for (let step = 0; step < 25; step++) {
        const s = p.flow.nodes[0] as SceneStep;
        const all = [...s.timeline.video, ...s.timeline.audio].flatMap((t) => t.items.map((i) => i.id));
        const tracks = [...s.timeline.video, ...s.timeline.audio].map((t) => t.id);
        const time = Math.round(next() * 8 * S);
        const item = all.length ? pick(all) : "none";
        const op = pick<EditOperation>([
          { op: "move", item, start: time, track: pick(tracks) },
          { op: "trim", item, edge: pick(["start", "end"]), to: time, ripple: next() < 0.5 },
          { op: "split", item, at: time },
          { op: "split-all", scene: "s", at: time },
          { op: "remove", items: [item], ripple: next() < 0.5 },
          { op: "speed", item, speed: pick([0.5, 1, 2, 3]), ripple: next() < 0.5 },
          { op: "roll", item, to: time },
          { op: "slip", item, sourceIn: time },
          { op: "transition", from: item, spec: { kind: "dissolve", duration: Math.round(next() * S) } },
          { op: "insert-time", scene: "s", at: time, duration: S },
          { op: "remove-time", scene: "s", start: time, end: time + S },
          { op: "close-gap", track: pick(tracks), at: time },
          { op: "place", track: pick(tracks), item: clip(`n${round}-${step}`, time, S), ripple: next() < 0.5 },
          { op: "reorder", item, index: Math.floor(next() * 3) },
        ]);
        const frozen = deepFreeze(p);
        const before = JSON.stringify(frozen);
        let out: Project;
        try {
          out = applyEdit(frozen, op);
        } catch (error) {
          expect(error, JSON.stringify(op)).toBeInstanceOf(EditError);
          expect(JSON.stringify(frozen)).toBe(before);
          continue;
        }
        expect(JSON.stringify(frozen)).toBe(before);
        const sc = out.flow.nodes[0] as SceneStep;
        for (const t of [...sc.timeline.video, ...sc.timeline.audio]) {
          for (let i = 1; i < t.items.length; i++) expect(t.items[i]!.start, JSON.stringify(op)).toBeGreaterThanOrEqual(t.items[i - 1]!.start + t.items[i - 1]!.duration);
          for (const i of t.items) expect(i.duration).toBeGreaterThan(0);
          for (const tr of t.transitions) {
            const from = t.items.find((i) => i.id === tr.from);
            const to = t.items.find((i) => i.id === tr.to);
            expect(from && to && from.start + from.duration === to.start).toBe(true);
          }
        }
        p = out;
        applied++;
      }
    }
    // Most operations must succeed, or the walk would prove little.
    expect(applied).toBeGreaterThan(400);
  });
});
