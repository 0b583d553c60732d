// Viewer passes: what the service grants a viewer of a link that needs one,
// kept in web storage per link token. The text before the first "." is the
// pass's expiry in milliseconds since the epoch; the rest is the service's own.

const prefix = "viewer.pass.";

/** Whether the pass's expiry prefix is a number that lies after `now`. */
export function passValid(pass: string, now: number = Date.now()): boolean {
  const dot = pass.indexOf(".");
  if (dot <= 0) return false;
  const head = pass.slice(0, dot);
  if (!/^\d+$/.test(head)) return false;
  return Number(head) > now;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** The pass held for the link, when it is still good; an expired one is dropped. */
export function viewerPass(token: string, now: number = Date.now()): string | null {
  const store = storage();
  let pass: string | null = null;
  try {
    pass = store?.getItem(prefix + token) ?? null;
  } catch {
    return null;
  }
  if (pass === null) return null;
  if (passValid(pass, now)) return pass;
  forgetViewerPass(token);
  return null;
}

export function keepViewerPass(token: string, pass: string): void {
  try {
    storage()?.setItem(prefix + token, pass);
  } catch {
    // Without storage the viewer asks again next time.
  }
}

export function forgetViewerPass(token: string): void {
  try {
    storage()?.removeItem(prefix + token);
  } catch {
    // nothing kept
  }
}

/** "?p={pass}" for a link call when a good pass is held, else "". */
export function passQuery(token: string, now: number = Date.now()): string {
  const pass = viewerPass(token, now);
  return pass === null ? "" : `?p=${encodeURIComponent(pass)}`;
}
