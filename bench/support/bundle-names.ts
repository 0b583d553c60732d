// Imported first by a bundle of page code that defines custom elements: the program's page may
// already hold (or load later) its own copies of the same elements, and a name can be defined
// once. While the bundle's modules load, their elements are defined under a suffixed name, so
// both copies live side by side and the bundle's classes can still be constructed.
const define = customElements.define.bind(customElements);

customElements.define = (name, constructor, options) => define(`${name}-bundled`, constructor, options);

/** Gives the page back its own `define`, once the bundle's modules have loaded. */
export function restoreDefine(): void {
  customElements.define = define;
}
