// Which keys move the prompter, and where they must be left alone.

/** An element the user types into: content-editable, or inside an input, text area, select or dialog. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== "function") return false;
  const element = target as HTMLElement;
  if (element.isContentEditable) return true;
  // Inside shadow roots the event's target is retargeted; look at the real path's elements too.
  return element.closest("input, textarea, select, dialog, sl-dialog, sl-input, sl-textarea, sl-select, [contenteditable=''], [contenteditable='true']") !== null;
}

export type PageKeyAction = "line-down" | "line-up" | "toggle" | null;

/** What a key pressed anywhere in the page does. */
export function pageKeyAction(event: KeyboardEvent, clickerKeys: boolean, body: Element | null): PageKeyAction {
  if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return null;
  const path = typeof event.composedPath === "function" ? event.composedPath() : [];
  const target = (path[0] as EventTarget | undefined) ?? event.target;
  if (isEditableTarget(target) || isEditableTarget(event.target)) return null;
  switch (event.key) {
    case "PageDown":
      return "line-down";
    case "PageUp":
      return "line-up";
    case "b":
    case "B":
    case ".":
      return clickerKeys ? "toggle" : null;
    case " ":
      return event.target === body ? "toggle" : null;
    default:
      return null;
  }
}

export type ViewKeyAction = "toggle" | "faster" | "slower" | "line-up" | "line-down" | "restart" | "next-word" | "previous-word" | null;

/** What a key pressed in the focused view does, in the current mode. */
export function viewKeyAction(event: KeyboardEvent, timed: boolean): ViewKeyAction {
  if (event.ctrlKey || event.metaKey || event.altKey) return null;
  switch (event.key) {
    case " ":
      return "toggle";
    case "ArrowUp":
      return timed ? "faster" : "line-up";
    case "ArrowDown":
      return timed ? "slower" : "line-down";
    case "Home":
      return "restart";
    case "ArrowRight":
      return "next-word";
    case "ArrowLeft":
      return "previous-word";
    default:
      return null;
  }
}
