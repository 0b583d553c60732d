/** Every element matching `selector` in the document and in every shadow root under it. */
export function deepQueryAll<T extends Element = Element>(selector: string, root: Document | ShadowRoot = document): T[] {
  const found: T[] = [];
  const visit = (scope: Document | ShadowRoot | Element) => {
    for (const element of Array.from(scope.querySelectorAll("*"))) {
      if (element.matches(selector)) found.push(element as T);
      if (element.shadowRoot) visit(element.shadowRoot);
    }
  };
  visit(root);
  return found;
}

/** The innermost focused element, following focus into shadow roots. */
export function deepActiveElement(): Element | null {
  let active = document.activeElement;
  while (active?.shadowRoot?.activeElement) active = active.shadowRoot.activeElement;
  return active;
}

/** Whether `node` is `ancestor` or lies inside it, across shadow roots. */
export function composedContains(ancestor: Element, node: Node | null): boolean {
  for (let at = node; at; at = at.parentNode ?? (at instanceof ShadowRoot ? at.host : null)) {
    if (at === ancestor) return true;
  }
  return false;
}
