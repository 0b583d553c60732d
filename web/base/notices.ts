import "@shoelace-style/shoelace/dist/components/alert/alert.js";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/icon/icon.js";
import type SlAlert from "@shoelace-style/shoelace/dist/components/alert/alert.js";
import { composedContains, deepActiveElement, deepQueryAll } from "./deep";

// Toasts, standing notices and the flash: the page's ways of telling the user
// something without a dialog.

export type ToastVariant = "primary" | "success" | "warning" | "danger";

export interface ToastAction {
  label: string;
  run: () => void;
}

const icons: Record<ToastVariant, string> = {
  primary: "info-circle",
  success: "check2-circle",
  warning: "exclamation-triangle",
  danger: "exclamation-octagon",
};

/**
 * Shows a toast with an already translated text. It closes by itself after
 * `durationMs`, counted only while the pointer and focus are elsewhere, except
 * a "danger" toast, which stays until closed.
 */
export function toast(
  text: string,
  variant: ToastVariant = "primary",
  durationMs = 5000,
  actions?: ToastAction | readonly ToastAction[],
): void {
  if (typeof document === "undefined") return;
  const alert = document.createElement("sl-alert");
  alert.variant = variant;
  alert.closable = true;
  alert.duration = Infinity;

  const icon = document.createElement("sl-icon");
  icon.slot = "icon";
  icon.name = icons[variant];
  alert.append(icon, document.createTextNode(text));

  const list = actions === undefined ? [] : Array.isArray(actions) ? (actions as readonly ToastAction[]) : [actions as ToastAction];
  const button = (action: ToastAction) => {
    const element = document.createElement("sl-button");
    element.size = "small";
    element.textContent = action.label;
    element.addEventListener("click", () => {
      action.run();
      void alert.hide();
    });
    return element;
  };
  if (list.length === 1) {
    const only = button(list[0]!);
    only.style.marginInlineStart = "0.5rem";
    alert.append(only);
  } else if (list.length > 1) {
    const row = document.createElement("div");
    row.className = "toast-actions";
    row.append(...list.map(button));
    alert.append(row);
  }

  // The time left is counted only while the user is not looking at the toast.
  let left = variant === "danger" ? Infinity : durationMs;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let startedAt = 0;
  let hovered = false;
  const arm = () => {
    if (timer !== undefined || !alert.open || left === Infinity) return;
    if (hovered || alert.matches(":focus-within")) return;
    startedAt = performance.now();
    timer = setTimeout(() => {
      timer = undefined;
      void alert.hide();
    }, left);
  };
  const pause = () => {
    if (timer === undefined) return;
    clearTimeout(timer);
    timer = undefined;
    left = Math.max(0, left - (performance.now() - startedAt));
  };
  alert.addEventListener("sl-after-show", (event) => {
    if (event.target === alert) arm();
  });
  alert.addEventListener("pointerenter", () => {
    hovered = true;
    pause();
  });
  alert.addEventListener("pointerleave", () => {
    hovered = false;
    setTimeout(arm, 0);
  });
  alert.addEventListener("focusin", pause);
  alert.addEventListener("focusout", () => setTimeout(arm, 0));
  alert.addEventListener("sl-hide", (event) => {
    if (event.target !== alert) return;
    clearTimeout(timer);
    timer = undefined;
  });

  document.body.append(alert);
  void alert.toast();
}

let flashElement: HTMLDivElement | undefined;
let flashTimer: ReturnType<typeof setTimeout> | undefined;

/** Shows a short status text at the top centre. */
export function flash(text: string, durationMs = 900): void {
  if (typeof document === "undefined") return;
  if (!flashElement) {
    flashElement = document.createElement("div");
    flashElement.className = "flash";
    flashElement.setAttribute("role", "status");
  }
  const element = flashElement;
  if (!element.isConnected) document.body.append(element);
  element.textContent = text;
  element.classList.remove("shown");
  void element.offsetWidth; // lay out again, so the fade-in runs even while shown
  element.classList.add("shown");
  clearTimeout(flashTimer);
  flashTimer = setTimeout(() => element.classList.remove("shown"), durationMs);
}

const overlaySelector = "sl-dialog[open], sl-drawer[open], sl-dropdown[open], sl-select[open], sl-tooltip[open], dialog[open]";

function toastStack(): HTMLElement | null {
  return document.querySelector<HTMLElement>(".sl-toast-stack");
}

function openToasts(): SlAlert[] {
  const stack = toastStack();
  return stack ? Array.from(stack.querySelectorAll<SlAlert>("sl-alert[open]")) : [];
}

function openNotices(): SlAlert[] {
  return deepQueryAll<SlAlert>("sl-alert[data-notice][open]");
}

function overlap(a: DOMRect, b: DOMRect): number {
  const width = Math.min(a.right, b.right) - Math.max(a.left, b.left);
  const height = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
  return width > 0 && height > 0 ? width * height : 0;
}

/** An alert's host draws no box of its own; its base part does. */
function boxOf(element: Element): DOMRect {
  const base = element.localName === "sl-alert" ? element.shadowRoot?.querySelector('[part~="base"]') : null;
  return (base ?? element).getBoundingClientRect();
}

function focusedBox(): DOMRect | null {
  const focused = deepActiveElement();
  if (!focused || focused === document.body) return null;
  let box = focused.getBoundingClientRect();
  const root = focused.getRootNode();
  if ((box.width <= 1 || box.height <= 1) && root instanceof ShadowRoot) box = root.host.getBoundingClientRect();
  return box;
}

/** Moves a notice or the toast stack to its other edge when that uncovers the focused control. */
function keepOutOfTheWay(): void {
  const focused = deepActiveElement();
  const box = focusedBox();
  if (!focused || !box) return;
  const items: HTMLElement[] = [...openNotices()];
  const stack = toastStack();
  if (stack && openToasts().length > 0) items.push(stack);
  for (const item of items) {
    if (composedContains(item, focused)) continue;
    const before = overlap(boxOf(item), box);
    if (before === 0) continue;
    item.toggleAttribute("data-moved");
    if (!(overlap(boxOf(item), box) < before)) item.toggleAttribute("data-moved");
  }
}

/** Installs the page-wide placement and Escape rules of notices; the result removes them. */
export function watchNotices(): () => void {
  let frame: number | undefined;
  const schedule = () => {
    if (frame !== undefined) return;
    frame = requestAnimationFrame(() => {
      frame = undefined;
      keepOutOfTheWay();
    });
  };
  const onAfterShow = (event: Event) => {
    if ((event.target as Element | null)?.localName === "sl-alert") schedule();
  };
  // A toast opening into an empty stack starts at the stack's own edge.
  const onShow = (event: Event) => {
    const alert = event.target as Element | null;
    const stack = alert?.parentElement;
    if (alert?.localName !== "sl-alert" || !stack?.classList.contains("sl-toast-stack")) return;
    if (stack.querySelectorAll("sl-alert").length === 1) stack.removeAttribute("data-moved");
  };
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || deepQueryAll(overlaySelector).length > 0) return;
    const open = [...openNotices(), ...openToasts()];
    const newest = open[open.length - 1];
    if (!newest) return;
    setTimeout(() => {
      if (!event.defaultPrevented && newest.open) void newest.hide();
    }, 0);
  };
  document.addEventListener("focusin", schedule, true);
  window.addEventListener("resize", schedule);
  document.addEventListener("sl-after-show", onAfterShow, true);
  document.addEventListener("sl-show", onShow, true);
  window.addEventListener("keydown", onKey);
  return () => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    document.removeEventListener("focusin", schedule, true);
    window.removeEventListener("resize", schedule);
    document.removeEventListener("sl-after-show", onAfterShow, true);
    document.removeEventListener("sl-show", onShow, true);
    window.removeEventListener("keydown", onKey);
  };
}
