import "./library/library-shell";
import { libraryRouter } from "./library/library-router";

// The Library's pages on the web, at its own host or under "/library".
export function start(target: Element, base: string): void {
  libraryRouter.start(base === "/" ? "" : base);
  target.replaceChildren(document.createElement("velmora-library-shell"));
}
