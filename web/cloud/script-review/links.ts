import { CloudError } from "../errors";
import { cloudRequest } from "../request";

// The script review calls of the cloud service: the writer's link of a script
// and its comments, and the public page readers load.

export interface ScriptAnchor {
  start: number;
  end: number;
  revision: number;
}

export interface ScriptComment {
  id: string;
  parentId: string | null;
  name: string;
  text: string;
  quote: string | null;
  anchor: ScriptAnchor | null;
  createdAt: number;
  resolvedAt: number | null;
  byOwner: boolean;
}

export interface ScriptLink {
  token: string;
  url: string;
  title: string;
  text: string;
  revision: number;
  scriptPath: string;
  commentsOn: boolean;
  emailComments: boolean;
  removedAt: number | null;
}

export interface ReviewPageData {
  title: string;
  text: string;
  revision: number;
  commentsOn: boolean;
  comments: ScriptComment[];
}

/** What a reader posts: on words, on the whole script, or a reply. */
export type ReaderComment =
  | { text: string; quote: string; anchor: { start: number; end: number }; revision: number; name: string; website: string }
  | { text: string; revision: number; name: string; website: string }
  | { text: string; parentId: string; name: string; website: string };

/** The shared copy of a script: its Markdown, title and the plain text the comments point into. */
export interface SharedCopy {
  text: string;
  title: string;
  plainText: string;
}

export const linkAddress = (token: string) => `/v1/script-links/${encodeURIComponent(token)}`;

export const scriptLinks = {
  async find(scriptPath: string): Promise<ScriptLink | null> {
    const answer = await cloudRequest<{ links?: ScriptLink[] }>("GET", `/v1/script-links?scriptPath=${encodeURIComponent(scriptPath)}`);
    return answer?.links?.[0] ?? null;
  },
  /** Shares the script; a script that has a link already gets that link updated instead. */
  async share(copy: SharedCopy, scriptPath: string, emailComments: boolean): Promise<ScriptLink> {
    try {
      return await cloudRequest<ScriptLink>("POST", "/v1/script-links", { ...copy, scriptPath, emailComments });
    } catch (error) {
      const token = error instanceof CloudError && error.code === "link_exists" ? error.detail["token"] : undefined;
      if (typeof token !== "string") throw error;
      return scriptLinks.update(token, copy);
    }
  },
  update: (token: string, change: Partial<SharedCopy> | { scriptPath: string } | { commentsOn: boolean } | { emailComments: boolean }) =>
    cloudRequest<ScriptLink>("PUT", linkAddress(token), change),
  stop: (token: string) => cloudRequest<null>("DELETE", linkAddress(token)),
  comments: async (token: string) => (await cloudRequest<{ comments: ScriptComment[] }>("GET", `${linkAddress(token)}/comments`)).comments,
  resolve: (token: string, id: string, resolved: boolean) => cloudRequest("POST", `${linkAddress(token)}/comments/${encodeURIComponent(id)}`, { resolved }),
  remove: (token: string, id: string) => cloudRequest("DELETE", `${linkAddress(token)}/comments/${encodeURIComponent(id)}`),
  reply: (token: string, parentId: string, text: string) => cloudRequest<ScriptComment>("POST", `${linkAddress(token)}/comments`, { parentId, text }),
  page: (token: string) => cloudRequest<ReviewPageData>("GET", linkAddress(token)),
  post: (token: string, comment: ReaderComment) => cloudRequest<ScriptComment | null>("POST", `${linkAddress(token)}/comments`, comment),
};
