/// <reference types="node" />
// @vitest-environment happy-dom
// A take folder picked in the library: its chooser on both tracks, else its
// tracks listed with the screen first, and a damaged description said so.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { loadPage } from "../../library/testing/load-page";
import { NodeFilesAdapter } from "../../library/testing/node-files-adapter";
import type { TakeView } from "./take-view";

let files: NodeFilesAdapter;
const put = (path: string, content: string) => {
  mkdirSync(dirname(files.abs(path)), { recursive: true });
  writeFileSync(files.abs(path), content);
};
const track = (role: string, file: string, durationMs = 4000) => ({ role, file, durationMs, startedAtMs: 0 });

// The elements are defined once per page, so one page serves every case.
beforeAll(async () => {
  files = new NodeFilesAdapter();
  await loadPage(files, "main", "../../recording/takes/take-view");
});
afterAll(() => files.dispose());

async function shown(path: string): Promise<ShadowRoot> {
  const view = document.createElement("velmora-take-view") as TakeView;
  view.path = path;
  document.body.append(view);
  for (let i = 0; i < 50 && !view.shadowRoot?.querySelector("h2, .error"); i++) {
    await new Promise((r) => setTimeout(r, 20));
    await view.updateComplete;
  }
  return view.shadowRoot!;
}

describe("the take view", () => {
  it("opens the chooser on the screen and camera files of the folder", async () => {
    put("Recordings/Video/Talk/take.json", JSON.stringify({ kind: "take", tracks: [track("camera", "c.webm", 5000), track("screen", "s.mp4", 4200)] }));
    const root = await shown("Recordings/Video/Talk");
    const chooser = root.querySelector("velmora-take-chooser")!;
    expect(chooser.take).toEqual({ screen: "Recordings/Video/Talk/s.mp4", camera: "Recordings/Video/Talk/c.webm", durationMs: 4200, name: "Talk", dir: "Recordings/Video/Talk" });
    expect([chooser.folder, chooser.guard]).toEqual(["Recordings/Video", true]);
    document.body.innerHTML = "";
  });

  it("lists the tracks of a take without both, and says when the description is damaged", async () => {
    put("Recordings/Video/One/take.json", JSON.stringify({ kind: "take", tracks: [track("camera", "c.webm"), track("camera", "c2.webm")] }));
    let root = await shown("Recordings/Video/One");
    expect(root.querySelector("velmora-take-chooser")).toBe(null);
    expect([...root.querySelectorAll("li")].map((li) => li.textContent?.replace(/\s+/g, " ").trim())).toEqual(["Camera: c.webm", "Camera: c2.webm"]);
    put("Recordings/Video/Bad/take.json", JSON.stringify({ kind: "take", tracks: [track("screen", "../x.mp4")] }));
    root = await shown("Recordings/Video/Bad");
    expect(root.querySelector(".error")?.textContent).toBe("This take's description can't be read.");
    document.body.innerHTML = "";
  });
});
