import { invoke, listen } from "../../framework/page/index";
import { cloudOrigin } from "./origin";
import { parseJoinLink, sameCloud, webJoinLink, type JoinLink } from "./join-link";
import { openExternal } from "./site";

// Join links that the system hands the program: at launch, and while it runs.

const takenKey = "velmora.joinLinkTaken";
/** The deep-link plugin's event with each batch of newly opened URLs. */
export const openedUrlsEvent = "deep-link://new-url";

function firstJoinLink(urls: unknown): { url: string; link: JoinLink } | null {
  if (!Array.isArray(urls)) return null;
  for (const url of urls) {
    if (typeof url !== "string") continue;
    const link = parseJoinLink(url);
    if (link) return { url, link };
  }
  return null;
}

function remember(url: string): void {
  try {
    sessionStorage.setItem(takenKey, url);
  } catch {
    // Without session storage a reload may offer the link again.
  }
}

function taken(): string | null {
  try {
    return sessionStorage.getItem(takenKey);
  } catch {
    return null;
  }
}

/** The first join link the program was opened with, once per page session. */
export async function openedWith(): Promise<JoinLink | null> {
  let urls: unknown = null;
  try {
    urls = await invoke("plugin:deep-link|get_current");
  } catch {
    // Not granted here (the prompter window), or no plugin: no link.
  }
  const first = firstJoinLink(urls);
  if (!first || first.url === taken()) return null;
  remember(first.url);
  return first.link;
}

/** Calls `callback` with the first join link of every later batch of opened URLs. */
export function onJoinLink(callback: (link: JoinLink) => void): () => void {
  let stopped = false;
  let stop: (() => void) | undefined;
  listen<unknown>(openedUrlsEvent, (event) => {
    if (stopped) return;
    const first = firstJoinLink(event.payload);
    if (!first) return;
    remember(first.url);
    callback(first.link);
  }).then(
    (unlisten) => (stopped ? unlisten() : (stop = unlisten)),
    () => {},
  );
  return () => {
    stopped = true;
    stop?.();
  };
}

export function joinsHere(link: JoinLink): boolean {
  return sameCloud(link, cloudOrigin());
}

const hostOf = (origin: string) => {
  try {
    return new URL(origin).host;
  } catch {
    return origin;
  }
};

export function cloudName(link: JoinLink): string {
  return hostOf(link.cloud ?? cloudOrigin());
}

export function ownCloudName(): string {
  return hostOf(cloudOrigin());
}

/** Joins here through the app's join route, or opens the link's cloud in the browser. */
export function follow(link: JoinLink): void {
  if (joinsHere(link)) {
    location.replace(`/?join=${encodeURIComponent(link.room)}`);
    return;
  }
  openExternal(webJoinLink(link, cloudOrigin())).catch((error: unknown) =>
    console.warn("Couldn't open the join link in the browser.", error),
  );
}

let held: JoinLink | null = null;

/** Keeps a link for the join dialog to offer. */
export function holdForApp(link: JoinLink): void {
  held = link;
}

export function takeHeldLink(): JoinLink | null {
  const link = held;
  held = null;
  return link;
}
