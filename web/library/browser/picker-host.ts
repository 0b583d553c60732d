// Pickers are asked for from anywhere: each is made once, on first use, at the
// end of the page's body.
export function pickerElement<E extends HTMLElement>(tag: string): E {
  let element = document.body.querySelector<E>(tag);
  if (!element) {
    element = document.createElement(tag) as E;
    document.body.append(element);
  }
  return element;
}
