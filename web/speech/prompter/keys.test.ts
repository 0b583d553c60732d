// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { pageKeyAction, viewKeyAction } from "./keys";

function press(key: string, target: Element, init: KeyboardEventInit = {}): KeyboardEvent {
  let seen: KeyboardEvent | null = null;
  const listener = (event: Event) => (seen = event as KeyboardEvent);
  document.addEventListener("keydown", listener, { once: true });
  target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, composed: true, ...init }));
  document.removeEventListener("keydown", listener);
  return seen!;
}

describe("page keys", () => {
  document.body.innerHTML = `
    <input id="input"><textarea id="area"></textarea><select id="select"></select>
    <div id="editable" contenteditable="true"><span id="inside">x</span></div>
    <dialog open><button id="in-dialog">ok</button></dialog>
    <button id="button">b</button>`;
  const at = (id: string) => document.getElementById(id)!;

  it.each(["input", "area", "select", "editable", "inside", "in-dialog"])("are left alone in %s", (id) => {
    for (const key of ["PageDown", "PageUp", "b", ".", " "]) expect(pageKeyAction(press(key, at(id)), true, document.body)).toBeNull();
  });

  it("move a line, and toggle by a clicker's keys or Space on the page", () => {
    const button = at("button");
    expect(pageKeyAction(press("PageDown", button), true, document.body)).toBe("line-down");
    expect(pageKeyAction(press("PageUp", button), true, document.body)).toBe("line-up");
    expect(["b", "B", "."].map((key) => pageKeyAction(press(key, button), true, document.body))).toEqual(["toggle", "toggle", "toggle"]);
    expect(pageKeyAction(press("b", button), false, document.body)).toBeNull();
    expect(pageKeyAction(press(" ", button), true, document.body)).toBeNull();
    expect(pageKeyAction(press(" ", document.body), true, document.body)).toBe("toggle");
  });

  it("are left alone with a modifier or when already handled", () => {
    const button = at("button");
    for (const init of [{ ctrlKey: true }, { metaKey: true }, { altKey: true }]) {
      expect(pageKeyAction(press("PageDown", button, init), true, document.body)).toBeNull();
    }
    const handled = new KeyboardEvent("keydown", { key: "PageDown", cancelable: true });
    handled.preventDefault();
    expect(pageKeyAction(handled, true, document.body)).toBeNull();
  });
});

describe("view keys", () => {
  it.each([
    ["ArrowUp", false, "line-up"],
    ["ArrowDown", false, "line-down"],
    ["ArrowUp", true, "faster"],
    ["ArrowDown", true, "slower"],
    [" ", true, "toggle"],
    ["Home", false, "restart"],
    ["ArrowRight", false, "next-word"],
    ["ArrowLeft", true, "previous-word"],
    ["Enter", false, null],
  ])("%s (timed %s) is %s", (key, timed, action) => {
    expect(viewKeyAction(new KeyboardEvent("keydown", { key }), timed)).toBe(action);
  });
});
