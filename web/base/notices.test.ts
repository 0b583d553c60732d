// @vitest-environment happy-dom
import type SlAlert from "@shoelace-style/shoelace/dist/components/alert/alert.js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flash, toast, watchNotices } from "./notices";

// Shoelace's alerts run here with animations that end at once; the timers are this page's own.
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(Element.prototype, "animate").mockImplementation(() => {
    const animation = new EventTarget();
    queueMicrotask(() => animation.dispatchEvent(new Event("finish")));
    return Object.assign(animation, { cancel() {}, finished: Promise.resolve() }) as unknown as Animation;
  });
  vi.stubGlobal("fetch", async () => new Response("<svg></svg>", { headers: { "Content-Type": "image/svg+xml" } }));
  document.querySelectorAll("sl-alert").forEach((alert) => alert.remove());
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

async function shownToast(...args: Parameters<typeof toast>): Promise<SlAlert> {
  toast(...args);
  const alert = Array.from(document.querySelectorAll<SlAlert>(".sl-toast-stack sl-alert")).at(-1)!;
  // Let the opening finish (it waits for an animation frame), so the toast's own timer is armed.
  let shown = false;
  alert.addEventListener("sl-after-show", () => (shown = true), { once: true });
  for (let frame = 0; !shown && frame < 100; frame++) await vi.advanceTimersByTimeAsync(1);
  expect(shown).toBe(true);
  return alert;
}

const open = (alert: SlAlert) => alert.open;

describe("toast", () => {
  it("closes by itself after its duration", async () => {
    const alert = await shownToast("Link copied.", "success");
    expect(alert.variant).toBe("success");
    expect(alert.querySelector("sl-icon")!.name).toBe("check2-circle");
    expect(alert.textContent).toContain("Link copied.");
    await vi.advanceTimersByTimeAsync(4990);
    expect(open(alert)).toBe(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(open(alert)).toBe(false);
  });

  it("never closes a danger toast by itself", async () => {
    const alert = await shownToast("Couldn't save the take.", "danger", 1000);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(open(alert)).toBe(true);
  });

  it("pauses while hovered and goes on with the time left", async () => {
    const alert = await shownToast("Saved.");
    await vi.advanceTimersByTimeAsync(4000);
    alert.dispatchEvent(new PointerEvent("pointerenter"));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(open(alert)).toBe(true);
    alert.dispatchEvent(new PointerEvent("pointerleave"));
    await vi.advanceTimersByTimeAsync(990);
    expect(open(alert)).toBe(true);
    await vi.advanceTimersByTimeAsync(20);
    expect(open(alert)).toBe(false);
  });

  it("stays while focus is inside it and runs an action then closes", async () => {
    const undo = vi.fn();
    const alert = await shownToast("Moved to the trash.", "primary", 8000, { label: "Undo", run: undo });
    const button = alert.querySelector("sl-button")!;
    expect(button.textContent).toBe("Undo");
    alert.dispatchEvent(new FocusEvent("focusin"));
    await vi.advanceTimersByTimeAsync(20_000);
    expect(open(alert)).toBe(true);
    button.click();
    expect(undo).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(open(alert)).toBe(false));
  });

  it("puts several actions in a row below the text", async () => {
    const alert = await shownToast("Update ready.", "primary", 5000, [
      { label: "Restart", run: () => {} },
      { label: "Later", run: () => {} },
    ]);
    const row = alert.querySelector(".toast-actions")!;
    expect(Array.from(row.querySelectorAll("sl-button"), (b) => b.textContent)).toEqual(["Restart", "Later"]);
  });
});

describe("Escape", () => {
  it("closes the newest toast unless an overlay is open or someone handled the key", async () => {
    const stop = watchNotices();
    const older = await shownToast("First.", "danger");
    const newer = await shownToast("Second.", "danger");
    const notice = document.createElement("sl-alert");
    notice.setAttribute("data-notice", "");
    notice.open = true;
    document.body.append(notice);

    const dialog = document.createElement("sl-dialog");
    dialog.setAttribute("open", "");
    document.body.append(dialog);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await vi.advanceTimersByTimeAsync(10);
    expect([open(older), open(newer)]).toEqual([true, true]);
    dialog.remove();

    const handled = new KeyboardEvent("keydown", { key: "Escape", cancelable: true });
    window.addEventListener("keydown", (event) => event.preventDefault(), { once: true });
    window.dispatchEvent(handled);
    await vi.advanceTimersByTimeAsync(10);
    expect(open(newer)).toBe(true);

    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await vi.waitFor(() => expect(open(newer)).toBe(false));
    expect(open(older)).toBe(true);
    expect(notice.open).toBe(true);
    stop();
  });
});

describe("flash", () => {
  it("shows the second of two quick flashes for its full time", async () => {
    flash("+1 frame");
    await vi.advanceTimersByTimeAsync(600);
    flash("−1 frame");
    const element = document.querySelector(".flash")!;
    expect(element.getAttribute("role")).toBe("status");
    expect(element.textContent).toBe("−1 frame");
    await vi.advanceTimersByTimeAsync(899);
    expect(element.classList.contains("shown")).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(element.classList.contains("shown")).toBe(false);
    expect(document.querySelectorAll(".flash")).toHaveLength(1);
  });
});
