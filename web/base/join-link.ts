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

/** The app's form of a join link: "velmora://j/<room>?cloud=<origin>". */
export function appJoinLink(room: string, cloud: string): string {
  return `velmora://j/${room}?cloud=${encodeURIComponent(cloud)}`;
}

/** The web form of a join link: its cloud (or the own one), "/j/" and the room. */
export function webJoinLink(link: JoinLink, ownCloud: string): string {
  return `${link.cloud ?? ownCloud}/j/${link.room}`;
}

/** Whether the link names no cloud or the same one as `ownCloud`. */
export function sameCloud(link: JoinLink, ownCloud: string): boolean {
  return link.cloud === null || link.cloud === webOrigin(ownCloud);
}
