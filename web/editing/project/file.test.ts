import { describe, expect, it } from "vitest";
import { readProject, writeProject } from "./file";
import { newProject } from "./create";

const base = (extra: Record<string, unknown> = {}, flow: Record<string, unknown> = {}) =>
  JSON.stringify({
    format: "velmora-project",
    schema: 1,
    id: "p",
    revision: 3,
    name: "Old",
    updatedAt: "2024-01-01T00:00:00Z",
    settings: { width: 1280, height: 720, fps: 25, background: "#000000" },
    flow: { start: "a", nodes: [{ id: "a", type: "scene" }], ...flow },
    ...extra,
  });

describe("reading a project file", () => {
  it.each([
    ["not JSON", "{", "This project file is damaged."],
    ["another format", JSON.stringify({ format: "other", schema: 1 }), "This isn't a project file."],
    ["no schema", JSON.stringify({ format: "velmora-project" }), "This isn't a project file."],
    ["a list", "[]", "This isn't a project file."],
    ["a newer schema", base({ schema: 2 }), "This project was made with a newer version of the app. Update the app to open it."],
    ["no steps", base({}, { nodes: [] }), "This project file is damaged (it has no steps)."],
    ["steps not a list", base({}, { nodes: { a: 1 } }), "This project file is damaged (it has no steps)."],
    ["a step that is a number", base({}, { nodes: [7] }), "This project file is damaged."],
    ["tracks not a list", base({}, { nodes: [{ id: "a", type: "scene", timeline: { video: 3 } }] }), "This project file is damaged."],
    ["a track that is text", base({}, { nodes: [{ id: "a", type: "scene", timeline: { video: ["V1"] } }] }), "This project file is damaged."],
    ["bakes not a list", base({ bakes: { x: 1 } }), "This project file is damaged."],
    ["a bake that is null", base({ bakes: [null] }), "This project file is damaged."],
    ["caption tracks not objects", base({ captions: [1] }), "This project file is damaged."],
    ["exits that are a list", base({}, { nodes: [{ id: "a", type: "scene", exits: [] }] }), "This project file is damaged."],
  ])("refuses %s with its sentence and no other fault", (_case, text, message) => {
    expect(() => readProject(text)).toThrow(message);
    try {
      readProject(text);
    } catch (error) {
      expect((error as Error).name).toBe("ProjectFileError");
    }
  });

  it("fills what older files lack, keeping the file's key order and adding new keys at the end", () => {
    const project = readProject(base({}, { nodes: [{ id: "a", type: "scene" }, { id: "b", type: "branch", exits: { next: "a" } }] }));
    expect(Object.keys(project).slice(0, 7)).toEqual(["format", "schema", "id", "revision", "name", "updatedAt", "settings"]);
    expect(project.output).toEqual({ mode: "both", route: {} });
    expect(project.assets).toEqual([]);
    expect(project.soundtracks).toEqual([]);
    expect(project.flow.viewer).toEqual({ seek: "free", chapters: true });
    expect(project.flow.nodes[0]).toMatchObject({ exits: {}, timeline: { video: [], audio: [], markers: [] } });
    expect(project.flow.nodes[1]!.exits).toEqual({ else: "a" });
    expect(project.bakes).toHaveLength(1);
    expect(project.bakes[0]!.video).toMatchObject({ width: 1280, height: 720, fps: 25 });
  });

  it.each([
    [{ else: "x", next: "y" }, { else: "x" }],
    [{ next: "y" }, { else: "y" }],
  ])("moves a branch's next exit to else only when it has none: %j", (exits, expected) => {
    const project = readProject(base({}, { nodes: [{ id: "a", type: "branch", cases: [], exits }] }));
    expect(project.flow.nodes[0]!.exits).toEqual(expected);
  });

  it.each([
    [{ cardDuration: 3_000_000, showAnswer: true }, { question: 3_000_000, answer: 3_000_000 }],
    [{}, { question: 5_000_000 }],
    [{ cardDuration: 2_000_000 }, { question: 2_000_000 }],
  ])("turns the older card fields %j into a card", (older, card) => {
    const bake = { id: "b", name: "Full video", path: { kind: "route" }, interactions: { mode: "card", ...older } };
    const project = readProject(base({ bakes: [bake] }));
    expect(project.bakes[0]!.interactions).toEqual({ mode: "card", card });
  });

  it("reads ids such as __proto__ and constructor as plain names, changing no prototype", () => {
    // Object literals can't hold a "__proto__" key, so it is written into the text.
    const text = base(
      { output: { mode: "both", route: { PROTO: "next", constructor: "else" } } },
      {
        nodes: [
          { id: "a", type: "scene", exits: { PROTO: "b", constructor: "b" } },
          { id: "b", type: "branch", cases: [], exits: { next: "a", PROTO: "a" } },
        ],
      },
    ).replaceAll('"PROTO"', '"__proto__"');
    const project = readProject(text);
    const exits = project.flow.nodes[0]!.exits;
    expect(Object.getPrototypeOf(exits)).toBe(Object.prototype);
    expect(Object.keys(exits)).toEqual(["__proto__", "constructor"]);
    expect(project.flow.nodes[1]!.exits).toEqual(JSON.parse('{"__proto__":"a","else":"a"}'));
    expect(({} as Record<string, unknown>)["b"]).toBeUndefined();
    expect(writeProject(project)).toContain('"__proto__": "b"');
  });

  it("writes tab-indented JSON with one final newline, and reads back what it wrote", () => {
    const project = newProject("Trip");
    const text = writeProject(project);
    expect(text.endsWith("}\n")).toBe(true);
    expect(text.endsWith("\n\n")).toBe(false);
    expect(text.split("\n")[1]).toBe('\t"format": "velmora-project",');
    expect(readProject(text)).toEqual(project);
    expect(project.output.mode).toBe("render");
  });
});
