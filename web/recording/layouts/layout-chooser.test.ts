// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { LayoutChooser, layoutSettings } from "./layout-chooser";

describe("the layout chooser", () => {
  it("writes the layout and size, and a corner layout's corner", () => {
    const cases: [Parameters<typeof layoutSettings>, ReturnType<typeof layoutSettings>][] = [
      [["corner-tl", "small"], { takeLayout: "corner-tl", takeCameraSize: "small", cameraCorner: "top-left" }],
      [["corner-tr", "medium"], { takeLayout: "corner-tr", takeCameraSize: "medium", cameraCorner: "top-right" }],
      [["corner-bl", "large"], { takeLayout: "corner-bl", takeCameraSize: "large", cameraCorner: "bottom-left" }],
      [["corner-br", "medium"], { takeLayout: "corner-br", takeCameraSize: "medium", cameraCorner: "bottom-right" }],
      [["beside-bl", "large"], { takeLayout: "beside-bl", takeCameraSize: "large" }],
      [["stack-below", "small"], { takeLayout: "stack-below", takeCameraSize: "small" }],
    ];
    for (const [args, settings] of cases) expect(layoutSettings(...args)).toEqual(settings);
  });

  it("draws the ten layouts in three groups, with the camera size only where it applies", async () => {
    const chooser = document.createElement("velmora-layout-chooser") as LayoutChooser;
    const pick = vi.fn();
    chooser.onpick = pick;
    chooser.legend = "How the stream shows the screen and camera";
    document.body.append(chooser);
    await chooser.updateComplete;
    const root = chooser.shadowRoot!;
    expect(root.querySelector("legend")?.textContent).toBe("How the stream shows the screen and camera");
    expect([...root.querySelectorAll(".group")].map((g) => g.querySelectorAll("button.layout").length)).toEqual([4, 4, 2]);
    expect(root.querySelector("sl-radio-group")).not.toBe(null);
    // Each schematic is drawn from the layout's own arrangement: a tall one is taller than wide.
    const viewBox = (id: string) => root.querySelector(`button[data-layout=${id}] svg`)!.getAttribute("viewBox");
    expect([viewBox("corner-br"), viewBox("stack-above")]).toEqual(["0 0 1920 1080", "0 0 1080 1920"]);
    (root.querySelector("button[data-layout=stack-above]") as HTMLButtonElement).click();
    await chooser.updateComplete;
    expect(pick).toHaveBeenCalledWith("stack-above", "medium");
    expect(root.querySelector("sl-radio-group")).toBe(null);
    expect(root.querySelector("button[aria-pressed=true]")?.getAttribute("data-layout")).toBe("stack-above");
    chooser.remove();
  });
});
