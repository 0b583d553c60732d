// Where "Post to" sends a person: each site's upload or post page. A build may name others
// (`VITE_VELMORA_POST_PAGES`, JSON by target id); a test's page names pages it serves itself
// (`window.__VELMORA_POST_PAGES__`), as the program names a test's cloud to its pages. Pages named
// in the page are taken only on this computer, so nothing set there sends a file's viewers elsewhere.

const sitePages: Readonly<Record<string, string>> = {
  youtube: "https://www.youtube.com/upload",
  facebook: "https://www.facebook.com/",
  instagram: "https://www.instagram.com/",
  x: "https://x.com/compose/post",
  linkedin: "https://www.linkedin.com/feed/",
  tiktok: "https://www.tiktok.com/upload",
  vimeo: "https://vimeo.com/upload",
  bluesky: "https://bsky.app/",
  drive: "https://drive.google.com/",
  photos: "https://photos.google.com/",
  soundcloud: "https://soundcloud.com/upload",
};

/** Text values of a JSON object, or nothing when it is none. */
function textsOf(value: unknown): Record<string, string> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
  return Object.fromEntries(Object.entries(value).filter((entry): entry is [string, string] => typeof entry[1] === "string"));
}

const builtPages: Record<string, string> = (() => {
  try {
    return textsOf(JSON.parse((import.meta.env["VITE_VELMORA_POST_PAGES"] as string | undefined) ?? "{}"));
  } catch {
    return {};
  }
})();

const onThisComputer = (address: string) => /^http:\/\/127\.0\.0\.1(:\d{1,5})?\//.test(address);

/** The page of the post target `id`, or undefined for a target without one. */
export function postPage(id: string): string | undefined {
  const named = textsOf((globalThis as { __VELMORA_POST_PAGES__?: unknown }).__VELMORA_POST_PAGES__);
  if (Object.hasOwn(named, id) && onThisComputer(named[id]!)) return named[id];
  return Object.hasOwn(builtPages, id) ? builtPages[id] : Object.hasOwn(sitePages, id) ? sitePages[id] : undefined;
}
