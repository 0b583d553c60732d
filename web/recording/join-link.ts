// Links that invite this device into a relay session: "velmora://j/<code>"
// (optionally naming its cloud) or a web link "<cloud>/j/<code>".

export interface JoinLink {
  /** The session code. */
  room: string;
  /** The origin of the cloud that holds the session, or null when the link names none. */
  cloud: string | null;
}

const roomPath = /^\/j\/([A-Za-z0-9_-]{16,64})\/?$/;

const webOrigin = (text: string | null): string | null => {
  if (text === null) return null;
  try {
    const url = new URL(text);
    return url.protocol === "https:" || url.protocol === "http:" ? url.origin : null;
  } catch {
    return null;
  }
};

export function parseJoinLink(text: string): JoinLink | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol === "velmora:") {
    const path = url.host ? `/${url.host}${url.pathname}` : url.pathname;
    const match = roomPath.exec(path);
    return match ? { room: match[1]!, cloud: webOrigin(url.searchParams.get("cloud")) } : null;
  }
  if (url.protocol === "https:" || url.protocol === "http:") {
    const match = roomPath.exec(url.pathname);
    return match ? { room: match[1]!, cloud: url.origin } : null;
  }
  return null;
}
