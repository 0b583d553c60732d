// Public pages that carry a secret in their address (a share link, a review link) ask search
// engines not to index them or follow their links.

export function addRobotsTag(): void {
  let meta = document.head.querySelector<HTMLMetaElement>('meta[name="robots"]');
  if (!meta) {
    meta = document.createElement("meta");
    meta.name = "robots";
    document.head.append(meta);
  }
  meta.content = "noindex, nofollow";
}
