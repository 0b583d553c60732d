/// <reference types="node" />
// @vitest-environment happy-dom
// The take chooser over real folders: a bad name is refused with its reason,
// two files are kept under the typed name with the choice remembered, and the
// Tall group switches to one video with the camera size off.
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { loadPage } from "../../library/testing/load-page";
import { NodeFilesAdapter } from "../../library/testing/node-files-adapter";
import type { TakeChooser } from "./take-chooser";

type Page = typeof import("./testing/chooser-page");

let files: NodeFilesAdapter;
let page: Page;
const dir = "Recordings/Video";
const put = (path: string) => {
  mkdirSync(dirname(files.abs(path)), { recursive: true });
  writeFileSync(files.abs(path), path);
};

beforeAll(async () => {
  files = new NodeFilesAdapter();
  page = await loadPage<Page>(files, "main", "../../recording/takes/testing/chooser-page");
});
afterAll(() => files.dispose());

async function chooserFor(name: string): Promise<{ chooser: TakeChooser; saved: ReturnType<typeof vi.fn> }> {
  const names = page.hideTakeNames(dir, name);
  put(`${dir}/${names.screen}.mp4`);
  put(`${dir}/${names.camera}.webm`);
  const chooser = document.createElement("velmora-take-chooser") as TakeChooser;
  const saved = vi.fn();
  chooser.take = { screen: `${dir}/${names.screen}.mp4`, camera: `${dir}/${names.camera}.webm`, durationMs: 3000, name };
  chooser.folder = dir;
  chooser.name = name;
  chooser.onsaved = saved;
  document.body.append(chooser);
  await chooser.updateComplete;
  return { chooser, saved };
}

describe("the take chooser", () => {
  it("refuses a bad name with its reason, then keeps two files under the typed name", async () => {
    const { chooser, saved } = await chooserFor("Demo");
    const input = chooser.shadowRoot!.querySelector("sl-input.name") as HTMLInputElement;
    input.value = "a/b";
    input.dispatchEvent(new Event("sl-input"));
    expect(await chooser.save(false, "separate")).toBe(false);
    await chooser.updateComplete;
    expect(chooser.shadowRoot!.querySelector(".error")?.textContent).toBe('Check the name. Names can\'t contain / \\ : * ? " < > |');
    input.value = "Intro";
    input.dispatchEvent(new Event("sl-input"));
    expect(await chooser.save(false, "separate")).toBe(true);
    expect(saved).toHaveBeenCalledWith(`${dir}/Intro - Screen.mp4`, false);
    expect(readdirSync(files.abs(dir)).sort()).toEqual(["Intro - Camera.webm", "Intro - Screen.mp4"]);
    expect([page.appSettings.takeKeep, localStorage.getItem("takes.pending")]).toEqual(["separate", null]);
    chooser.remove();
  });

  it("switches to one video with the last tall layout and the camera size off for the Tall group", async () => {
    const { chooser } = await chooserFor("Tall one");
    const root = chooser.shadowRoot!;
    (root.querySelector(".keep-separate") as HTMLButtonElement).click();
    await chooser.updateComplete;
    expect(root.querySelector("sl-button.save")?.textContent?.trim()).toBe("Save two files");
    expect([...root.querySelectorAll("sl-radio-button")].every((b) => b.disabled)).toBe(true);
    (root.querySelector(".group-tall") as HTMLButtonElement).click();
    await chooser.updateComplete;
    (root.querySelector(".layouts button[data-layout=stack-below]") as HTMLButtonElement).click();
    (root.querySelector(".group-corner") as HTMLButtonElement).click();
    await chooser.updateComplete;
    expect([...root.querySelectorAll("sl-radio-button")].some((b) => b.disabled)).toBe(false);
    (root.querySelector(".group-tall") as HTMLButtonElement).click();
    await chooser.updateComplete;
    expect(root.querySelector(".layouts button[aria-pressed=true]")?.getAttribute("data-layout")).toBe("stack-below");
    expect(root.querySelector("sl-button.save")?.textContent?.trim()).toBe("Save video");
    expect([...root.querySelectorAll("sl-radio-button")].every((b) => b.disabled)).toBe(true);
    expect(root.querySelector("sl-radio-group")?.getAttribute("help-text")).toBe("In a tall video, the camera fills the space the screen leaves");
    expect(existsSync(files.abs(`${dir}/.Tall one - Screen.mp4`))).toBe(true);
    chooser.remove();
  });
});
