// The cloud calls every link screen uses: comments, access, invites, access
// codes and viewer passes. Tokens and ids are encoded into the paths.
import { cloudRequest } from "../request";
import { keepViewerPass, passQuery } from "./passes";

export interface LinkRecord {
  token: string;
  url: string;
  title: string | null;
  access: string;
  commentsOn: boolean;
  emailComments: boolean;
  embedSites: string[];
  embedOnly: boolean;
  revision: number;
  manifestUrl: string;
  mediaBaseUrl: string;
  createdAt?: string | number;
  views?: number;
  lastViewedAt?: string | number | null;
  revokedAt?: string | number | null;
}

export interface LinkComment {
  id: string;
  parentId: string | null;
  name: string;
  text: string;
  at: number | null;
  stepId: string | null;
  createdAt: string | number;
  resolvedAt: string | number | null;
  byOwner: boolean;
}

export interface LinkInvite {
  id: string;
  email: string;
  source: "owner" | "code";
  createdAt: string | number;
}

export interface LinkCode {
  id: string;
  code: string;
  maxUses: number;
  uses: number;
  createdAt: string | number;
}

export interface LinkAccess {
  access: "anyone" | "invited";
  invites: LinkInvite[];
  codes: LinkCode[];
}

export interface NewComment {
  name?: string;
  text: string;
  parentId?: string;
  revision?: number;
  website?: string;
  at?: number;
  stepId?: string;
}

export type PassRequest = Record<string, never> | { email: string } | { email: string; code: string } | { accessCode: string };

const link = (token: string) => `/v1/links/${encodeURIComponent(token)}`;

export const linkCalls = {
  create: (manifestObjectId: string, title: string, projectId?: string) =>
    cloudRequest<LinkRecord>("POST", "/v1/links", projectId === undefined ? { manifestObjectId, title } : { manifestObjectId, title, projectId }),

  comments: (token: string) => cloudRequest<{ comments: LinkComment[]; commentsOn: boolean }>("GET", `${link(token)}/comments${passQuery(token)}`),

  postComment: (token: string, comment: NewComment) =>
    cloudRequest<LinkComment | null>("POST", `${link(token)}/comments${passQuery(token)}`, comment),

  commentSettings: (token: string, settings: { commentsOn?: boolean; emailComments?: boolean }) =>
    cloudRequest<{ commentsOn: boolean; emailComments: boolean }>("PUT", `${link(token)}/comments`, settings),

  resolve: (token: string, id: string, resolved: boolean) =>
    cloudRequest<{ resolvedAt: string | number | null }>("POST", `${link(token)}/comments/${encodeURIComponent(id)}`, { resolved }),

  deleteComment: (token: string, id: string) => cloudRequest<unknown>("DELETE", `${link(token)}/comments/${encodeURIComponent(id)}`),

  access: (token: string) => cloudRequest<LinkAccess>("GET", `${link(token)}/access`),

  setAccess: (token: string, access: "anyone" | "invited") => cloudRequest<LinkAccess>("PUT", `${link(token)}/access`, { access }),

  invite: (token: string, emails: string) => cloudRequest<unknown>("POST", `${link(token)}/invites`, { emails }),

  removeInvite: (token: string, email: string) => cloudRequest<unknown>("DELETE", `${link(token)}/invites/${encodeURIComponent(email)}`),

  addCode: (token: string, maxUses: number, code?: string) =>
    cloudRequest<unknown>("POST", `${link(token)}/codes`, code === undefined || code === "" ? { maxUses } : { code, maxUses }),

  removeCode: (token: string, id: string) => cloudRequest<unknown>("DELETE", `${link(token)}/codes/${encodeURIComponent(id)}`),

  /** Asks for a pass; a granted one is kept for the link. */
  async pass(token: string, request: PassRequest = {}): Promise<{ pass?: string; sent?: boolean }> {
    const answer = (await cloudRequest<{ pass?: string; sent?: boolean } | null>("POST", `${link(token)}/pass`, request)) ?? {};
    if (typeof answer.pass === "string") keepViewerPass(token, answer.pass);
    return answer;
  },
};
