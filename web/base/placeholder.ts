import { LitElement, css, nothing } from "lit";

/**
 * Defines `tag` as an element that shows nothing yet: the frame places it now,
 * and the component that belongs there replaces this definition later.
 */
export function definePlaceholder(tag: string): CustomElementConstructor {
  const existing = customElements.get(tag);
  if (existing) return existing;
  class Placeholder extends LitElement {
    static override styles = css`
      :host {
        display: contents;
      }
    `;
    override render() {
      return nothing;
    }
  }
  customElements.define(tag, Placeholder);
  return Placeholder;
}

/** Mounts a placeholder page into `target`, in place of anything there. */
export function mountPlaceholderPage(target: Element, tag: string, attributes: Record<string, string> = {}): void {
  definePlaceholder(tag);
  const page = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) page.setAttribute(name, value);
  target.replaceChildren(page);
}
