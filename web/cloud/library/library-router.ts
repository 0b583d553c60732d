import { cloudOrigin } from "../../base/origin";
import { reactive } from "../../base/reactive";

// Where the Library is: its pages as routes, their web addresses under a base ("" on the
// Library's own host, "/library" elsewhere), and the in-app stack of the desktop program.

export type LibraryRoute =
  | { page: "root" }
  | { page: "home"; org: string }
  | { page: "search"; org: string; q: string }
  | { page: "category" | "creator" | "collection" | "watch"; org: string; id: string }
  | { page: "mine" | "bookmarks" | "following" | "settings"; org: string };

const withId = new Set(["category", "creator", "collection", "watch"]);
const plain = new Set(["mine", "bookmarks", "following", "settings"]);

const enc = encodeURIComponent;

/** The route's path under `base`. */
export function routePath(route: LibraryRoute, base: string): string {
  if (route.page === "root") return `${base}/`;
  const org = `${base}/${enc(route.org)}`;
  switch (route.page) {
    case "home":
      return org;
    case "search":
      return `${org}/search?q=${enc(route.q)}`;
    case "category":
    case "creator":
    case "collection":
    case "watch":
      return `${org}/${route.page}/${enc(route.id)}`;
    default:
      return `${org}/${route.page}`;
  }
}

function decoded(part: string): string {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

/** The route a web address names; an unknown page under an organization is its home. */
export function parseRoute(pathname: string, search: string, base: string): LibraryRoute {
  const rest = base && pathname.startsWith(base) ? pathname.slice(base.length) : pathname;
  const parts = rest.split("/").filter(Boolean).map(decoded);
  const [org, page, id] = parts;
  if (!org) return { page: "root" };
  if (page === "search") return { page: "search", org, q: new URLSearchParams(search).get("q") ?? "" };
  if (page && withId.has(page) && id) return { page: page as "watch", org, id };
  if (page && plain.has(page)) return { page: page as "mine", org };
  return { page: "home", org };
}

/** The Library's own host inside the desktop program, for addresses people can open elsewhere. */
const libraryHost = (import.meta.env["VITE_VELMORA_LIBRARY_HOST"] as string | undefined) ?? "";

class LibraryRouter {
  readonly state = reactive({ route: { page: "root" } as LibraryRoute, depth: 0 });
  #base = "";
  #web = false;
  #stack: LibraryRoute[] = [];
  #pending: LibraryRoute | null = null;

  get route(): LibraryRoute {
    return this.state.route;
  }

  /** How deep the in-app stack is: back shows above 0. */
  get depth(): number {
    return this.state.depth;
  }

  /** On the web: reads the address and follows the browser's back and forward. */
  start(base: string): void {
    this.#base = base.replace(/\/$/, "");
    this.#web = true;
    const read = () => (this.state.route = parseRoute(location.pathname, location.search, this.#base));
    read();
    addEventListener("popstate", read);
  }

  /** In the desktop program: a stack of routes starting at `route` (a fresh one with `reset`). */
  startInApp(route: LibraryRoute = { page: "root" }, reset = true): void {
    this.#web = false;
    if (reset || this.#stack.length === 0) this.#stack = [route];
    else this.#stack.push(route);
    this.#show();
  }

  /** In the desktop program: the route the Library screen opens at next, on a fresh stack. */
  openNext(route: LibraryRoute): void {
    this.#pending = route;
  }

  /** The route asked for with `openNext`, once. */
  takeNext(): LibraryRoute | null {
    const route = this.#pending;
    this.#pending = null;
    return route;
  }

  #show(): void {
    this.state.route = this.#stack.at(-1) ?? { page: "root" };
    this.state.depth = Math.max(0, this.#stack.length - 1);
  }

  href(route: LibraryRoute): string {
    return routePath(route, this.#base);
  }

  go(route: LibraryRoute, options: { replace?: boolean } = {}): void {
    if (this.#web) {
      const path = this.href(route);
      if (options.replace) history.replaceState(null, "", path);
      else history.pushState(null, "", path);
      this.state.route = route;
      return;
    }
    if (options.replace && this.#stack.length > 0) this.#stack[this.#stack.length - 1] = route;
    else this.#stack.push(route);
    this.#show();
  }

  back(): void {
    if (this.#web) {
      history.back();
      return;
    }
    if (this.#stack.length > 1) this.#stack.pop();
    this.#show();
  }

  /** A link's click: a plain left click goes in place; others are left to the browser. */
  follow(click: MouseEvent, route: LibraryRoute): void {
    if (click.button !== 0 || click.metaKey || click.ctrlKey || click.shiftKey || click.altKey) return;
    click.preventDefault();
    this.go(route);
  }

  /** The address of a route people can open outside the program: whole, since it is pasted elsewhere. */
  absolute(route: LibraryRoute): string {
    if (this.#web) return new URL(this.href(route), location.origin).href;
    return libraryHost ? `https://${libraryHost}${routePath(route, "")}` : `${cloudOrigin()}${routePath(route, "/library")}`;
  }
}

export const libraryRouter = new LibraryRouter();
export type { LibraryRouter };
