import type SlDropdown from "@shoelace-style/shoelace/dist/components/dropdown/dropdown.js";
import type SlTooltip from "@shoelace-style/shoelace/dist/components/tooltip/tooltip.js";
import { composedContains, deepQueryAll } from "../base/deep";

// Page-wide behaviours of Shoelace controls that every page installs.

/** A press anywhere closes the open drop-down of every color picker that does not hold the press. */
export function closeColorPickers(): () => void {
  const onPress = (event: PointerEvent) => {
    const target = event.composedPath()[0] as Node | undefined;
    for (const picker of deepQueryAll("sl-color-picker")) {
      if (target && composedContains(picker, target)) continue;
      const dropdown = picker.shadowRoot?.querySelector<SlDropdown>("sl-dropdown");
      if (dropdown?.open) void dropdown.hide();
    }
  };
  document.addEventListener("pointerdown", onPress, true);
  return () => document.removeEventListener("pointerdown", onPress, true);
}

function tooltipOf(event: Event): SlTooltip | undefined {
  return event.composedPath().find((node): node is SlTooltip => node instanceof Element && node.localName === "sl-tooltip");
}

/** The tooltip's anchor: its first child that is not slotted elsewhere. */
function anchorOf(tooltip: Element): Element | undefined {
  return Array.from(tooltip.children).find((child) => !child.hasAttribute("slot"));
}

function bodyOf(tooltip: Element): Element | null | undefined {
  return tooltip.shadowRoot?.querySelector('[part~="body"]');
}

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

const widen = (r: DOMRect): Box => ({ left: r.left - 1, top: r.top - 1, right: r.right + 1, bottom: r.bottom + 1 });
const inside = (b: Box, x: number, y: number) => x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;

/** The straight stretch between two boxes, spanning what they share across it (or both when they share nothing). */
function corridor(a: Box, b: Box): Box {
  const shared = (lo1: number, hi1: number, lo2: number, hi2: number): [number, number] => {
    const lo = Math.max(lo1, lo2);
    const hi = Math.min(hi1, hi2);
    return lo <= hi ? [lo, hi] : [Math.min(lo1, lo2), Math.max(hi1, hi2)];
  };
  if (a.bottom <= b.top || b.bottom <= a.top) {
    const [left, right] = shared(a.left, a.right, b.left, b.right);
    return { left, right, top: Math.min(a.bottom, b.bottom), bottom: Math.max(a.top, b.top) };
  }
  const [top, bottom] = shared(a.top, a.bottom, b.top, b.bottom);
  return { top, bottom, left: Math.min(a.right, b.right), right: Math.max(a.left, b.left) };
}

/** Whether (x, y) is over the tooltip's anchor, its body or the way between them. */
export function inTooltipZone(tooltip: Element, x: number, y: number): boolean {
  const anchor = anchorOf(tooltip);
  const body = bodyOf(tooltip);
  if (!anchor) return false;
  const a = widen(anchor.getBoundingClientRect());
  if (inside(a, x, y)) return true;
  if (!body) return false;
  const rect = body.getBoundingClientRect();
  if (rect.width === 0 && rect.height === 0) return false;
  const b = widen(rect);
  return inside(b, x, y) || inside(corridor(a, b), x, y);
}

/**
 * An open tooltip stays open while the pointer is over its anchor, its body
 * or the way between them, so the pointer can reach the body; leaving that
 * zone, leaving the window or pressing elsewhere closes it.
 */
export function hoverTooltips(): () => void {
  const open = new Set<SlTooltip>();
  const inAnyZone = (x: number, y: number) => [...open].some((tooltip) => inTooltipZone(tooltip, x, y));

  const onShow = (event: Event) => {
    const tooltip = event.target as SlTooltip;
    if (tooltip.localName === "sl-tooltip") open.add(tooltip);
  };
  const onHide = (event: Event) => {
    const tooltip = event.target as SlTooltip;
    if (tooltip.localName === "sl-tooltip") open.delete(tooltip);
  };
  // While the pointer is in a zone, tooltips neither close on leaving nor open on hovering.
  const onOverOut = (event: MouseEvent) => {
    if (open.size > 0 && tooltipOf(event) && inAnyZone(event.clientX, event.clientY)) event.stopPropagation();
  };
  const onMove = (event: PointerEvent) => {
    for (const tooltip of [...open]) {
      if (!tooltip.isConnected) open.delete(tooltip);
      else if (!inTooltipZone(tooltip, event.clientX, event.clientY)) void tooltip.hide();
    }
  };
  const hideAll = () => {
    for (const tooltip of [...open]) void tooltip.hide();
  };
  const onLeaveWindow = (event: MouseEvent) => {
    if (event.relatedTarget === null) hideAll();
  };
  const onPress = (event: PointerEvent) => {
    const pressed = tooltipOf(event);
    for (const tooltip of [...open]) if (tooltip !== pressed) void tooltip.hide();
  };

  document.addEventListener("sl-show", onShow, true);
  document.addEventListener("sl-hide", onHide, true);
  window.addEventListener("mouseover", onOverOut, true);
  window.addEventListener("mouseout", onOverOut, true);
  document.addEventListener("pointermove", onMove, true);
  document.documentElement.addEventListener("mouseout", onLeaveWindow);
  document.addEventListener("pointerdown", onPress, true);
  return () => {
    document.removeEventListener("sl-show", onShow, true);
    document.removeEventListener("sl-hide", onHide, true);
    window.removeEventListener("mouseover", onOverOut, true);
    window.removeEventListener("mouseout", onOverOut, true);
    document.removeEventListener("pointermove", onMove, true);
    document.documentElement.removeEventListener("mouseout", onLeaveWindow);
    document.removeEventListener("pointerdown", onPress, true);
  };
}

const holdMs = 500;
const holdSlopPx = 10;
const tooltipColours = ["--sl-tooltip-background-color", "--sl-tooltip-color"];

/**
 * On touch, tooltips show only when their anchor is held: a plain tap must
 * not leave a tooltip over the control. Under "data-touch" the page's style
 * makes tooltips transparent; a held one gets its colours back.
 */
export function touchTooltips(): () => void {
  const root = document.documentElement;
  let pending: { timer: ReturnType<typeof setTimeout>; x: number; y: number } | null = null;
  let held: SlTooltip | null = null;
  let swallowClick = false;

  const cancelPending = () => {
    if (pending) clearTimeout(pending.timer);
    pending = null;
  };
  const release = () => {
    if (!held) return;
    const tooltip = held;
    held = null;
    tooltip.removeAttribute("data-held");
    for (const name of tooltipColours) tooltip.style.removeProperty(name);
    void tooltip.hide();
  };

  const onPress = (event: PointerEvent) => {
    if (event.pointerType !== "touch") {
      root.removeAttribute("data-touch");
      return;
    }
    root.setAttribute("data-touch", "");
    cancelPending();
    if (held) {
      release();
      return;
    }
    const tooltip = tooltipOf(event);
    const anchor = tooltip && anchorOf(tooltip);
    const target = event.composedPath()[0] as Node | undefined;
    if (!tooltip || !anchor || !target || !composedContains(anchor, target)) return;
    (anchor as HTMLElement).style.setProperty("-webkit-user-select", "none");
    (anchor as HTMLElement).style.userSelect = "none";
    pending = {
      x: event.clientX,
      y: event.clientY,
      timer: setTimeout(() => {
        pending = null;
        held = tooltip;
        swallowClick = true;
        const rootStyle = getComputedStyle(root);
        for (const name of tooltipColours) tooltip.style.setProperty(name, rootStyle.getPropertyValue(name));
        tooltip.setAttribute("data-held", "");
        void tooltip.show();
      }, holdMs),
    };
  };
  const onMove = (event: PointerEvent) => {
    if (pending && Math.hypot(event.clientX - pending.x, event.clientY - pending.y) > holdSlopPx) cancelPending();
  };
  const onUp = (event: PointerEvent) => {
    if (event.pointerType !== "touch") return;
    if (pending) {
      // A tap: tooltips it may have opened stay closed.
      cancelPending();
      for (const tooltip of deepQueryAll<SlTooltip>("sl-tooltip[open]")) if (tooltip !== held) void tooltip.hide();
    }
  };
  const onClick = (event: MouseEvent) => {
    if (!swallowClick) return;
    swallowClick = false;
    event.preventDefault();
    event.stopPropagation();
  };
  const onContextMenu = (event: Event) => {
    if (pending || held) event.preventDefault();
  };

  document.addEventListener("pointerdown", onPress, true);
  document.addEventListener("pointermove", onMove, true);
  document.addEventListener("pointerup", onUp, true);
  document.addEventListener("pointercancel", cancelPending, true);
  document.addEventListener("click", onClick, true);
  document.addEventListener("contextmenu", onContextMenu, true);
  return () => {
    cancelPending();
    document.removeEventListener("pointerdown", onPress, true);
    document.removeEventListener("pointermove", onMove, true);
    document.removeEventListener("pointerup", onUp, true);
    document.removeEventListener("pointercancel", cancelPending, true);
    document.removeEventListener("click", onClick, true);
    document.removeEventListener("contextmenu", onContextMenu, true);
  };
}

/** Dialogs of this application never close by a click on their backdrop. */
export function refuseBackdropClose(): void {
  document.addEventListener(
    "sl-request-close",
    (event) => {
      const source = (event as CustomEvent<{ source?: string }>).detail?.source;
      if (source === "overlay" && (event.target as Element | null)?.localName === "sl-dialog") event.preventDefault();
    },
    true,
  );
}
