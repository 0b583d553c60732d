import { cloudRequest, type CloudRequestOptions } from "../request";
import type { LinkComment } from "../share/links";
import { keepViewerPass, viewerPass } from "../share/passes";

// The link calls the viewer pages make, and the viewer pass kept per link.

export interface LinkRecord {
  token: string;
  url: string;
  title: string | null;
  access: string;
  commentsOn?: boolean;
  embedSites?: string[];
  embedOnly?: boolean;
  revision?: number;
  manifestUrl: string;
  mediaBaseUrl: string;
}

/** A comment as a viewer gets it: the owner's record, where resolving and authorship may be absent. */
export type CommentRecord = Omit<LinkComment, "resolvedAt" | "byOwner"> & Partial<Pick<LinkComment, "resolvedAt" | "byOwner">>;

export interface PassAnswer {
  pass?: string;
  sent?: boolean;
}

export const linkPath = (token: string) => `/v1/links/${encodeURIComponent(token)}`;
const passQuery = (pass: string | null) => (pass ? `?p=${encodeURIComponent(pass)}` : "");

/** The stored pass of the link while it is still usable. */
export const storedPass = (token: string, nowMs = Date.now()): string | null => viewerPass(token, nowMs);

export const storePass = keepViewerPass;

export const getLink = (token: string) => cloudRequest<LinkRecord>("GET", linkPath(token));

export const requestPass = (token: string, body: Record<string, string>) => cloudRequest<PassAnswer | null>("POST", `${linkPath(token)}/pass`, body);

export const getComments = (token: string, pass: string | null) =>
  cloudRequest<{ comments: CommentRecord[]; commentsOn: boolean }>("GET", `${linkPath(token)}/comments${passQuery(pass)}`);

export const postComment = (token: string, pass: string | null, body: Record<string, unknown>) =>
  cloudRequest<CommentRecord | null>("POST", `${linkPath(token)}/comments${passQuery(pass)}`, body);

export const startView = (token: string, record: Record<string, unknown>) => cloudRequest<{ id: string }>("POST", `${linkPath(token)}/views`, record);

export const updateView = (token: string, id: string, update: unknown, options: CloudRequestOptions = {}) =>
  cloudRequest("PUT", `${linkPath(token)}/views/${encodeURIComponent(id)}`, update, {}, options);

