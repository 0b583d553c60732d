import { cloudRequest } from "../request";

// The organization calls the Organization screen makes.

export interface OrgSettings {
  adminTwoFactor: boolean;
  sharingOff: boolean;
  leaving: "stays" | "goes";
  uploads: "everyone" | "admins";
  perPersonBytes: number | null;
}

export interface OrgRecord {
  id: string;
  name: string;
  role: string;
  settings?: OrgSettings;
  storage?: { usedBytes: number; poolBytes: number; perPersonBytes: number | null };
  member: { storage: { perPersonBytes: number | null; usedBytes: number; roomBytes: number } };
}

export interface OrgMember {
  userId: string;
  name: string;
  email: string;
  role: "admin" | "member" | "viewer";
  via: "code" | "domain" | "admin";
  joinedAt: number;
  usedBytes: number;
  limitBytes: number | null;
  effectiveLimitBytes: number | null;
}

export interface OrgInvite {
  code: string;
  role: "member" | "viewer";
  uses: number;
  maxUses: number | null;
  expiresAt: number | null;
  note: string;
}

export interface OrgDomain {
  domain: string;
  role: "member" | "viewer";
  autoJoin: boolean;
  verified: boolean;
  /** The DNS record that proves the organization holds the domain. */
  record: { type: string; name: string; value: string };
}

export interface ActivityEntry {
  id: string;
  at: number;
  actor: string | null;
  gone?: boolean;
  byOperator: boolean;
  kind: string;
  details: Record<string, unknown>;
}

export interface UsagePerson {
  userId: string;
  name: string | null;
  email: string | null;
  member: boolean;
  files: number;
  linkedFiles: number;
  bytes: number;
  limitBytes: number | null;
}

export interface OrgFile {
  id: string;
  name: string;
  size: number;
  contentType: string;
  createdAt: number;
  owner: string | null;
  linked: boolean;
}

const base = (id: string) => `/v1/orgs/${encodeURIComponent(id)}`;

export const orgApi = {
  get: (id: string) => cloudRequest<OrgRecord>("GET", base(id)),
  update: (id: string, change: Partial<OrgSettings> & { name?: string }) => cloudRequest<OrgRecord>("PUT", base(id), change),
  members: async (id: string) => (await cloudRequest<{ members: OrgMember[] }>("GET", `${base(id)}/members`)).members,
  setMember: (id: string, userId: string, change: { role?: string; limitBytes?: number | null }) =>
    cloudRequest("PUT", `${base(id)}/members/${encodeURIComponent(userId)}`, change),
  removeMember: (id: string, userId: string) => cloudRequest("DELETE", `${base(id)}/members/${encodeURIComponent(userId)}`),
  invites: async (id: string) => (await cloudRequest<{ invites: OrgInvite[] }>("GET", `${base(id)}/invites`)).invites,
  makeInvite: (id: string, invite: { role: string; maxUses?: number; expiresInDays?: number; note?: string }) =>
    cloudRequest<OrgInvite>("POST", `${base(id)}/invites`, invite),
  deleteInvite: (id: string, code: string) => cloudRequest("DELETE", `${base(id)}/invites/${encodeURIComponent(code)}`),
  domains: async (id: string) => (await cloudRequest<{ domains: OrgDomain[] }>("GET", `${base(id)}/domains`)).domains,
  addDomain: (id: string, domain: string) => cloudRequest<OrgDomain>("POST", `${base(id)}/domains`, { domain }),
  changeDomain: (id: string, domain: string, change: { role: string } | { autoJoin: boolean }) =>
    cloudRequest<OrgDomain>("PUT", `${base(id)}/domains/${encodeURIComponent(domain)}`, change),
  verifyDomain: (id: string, domain: string) => cloudRequest<OrgDomain>("POST", `${base(id)}/domains/${encodeURIComponent(domain)}/verify`),
  removeDomain: (id: string, domain: string) => cloudRequest("DELETE", `${base(id)}/domains/${encodeURIComponent(domain)}`),
  activity: (id: string, before: string | null) =>
    cloudRequest<{ entries: ActivityEntry[]; next: string | null }>("GET", `${base(id)}/activity${before ? `?before=${encodeURIComponent(before)}` : ""}`),
  files: async (id: string, sort: "size" | "age", offset: number) =>
    (await cloudRequest<{ files: OrgFile[] }>("GET", `${base(id)}/files?sort=${sort}&limit=100&offset=${offset}`)).files,
  deleteFiles: (id: string, ids: string[], includeLinked: boolean) =>
    cloudRequest<{ deleted: number; freed: number; linked: number }>("POST", `${base(id)}/files/delete`, { ids, includeLinked }),
  emailInvite: (id: string, code: string, emails: string[], message: string) =>
    cloudRequest<{ sent: string[]; notSent: string[] }>("POST", `${base(id)}/invites/${encodeURIComponent(code)}/email`, message ? { emails, message } : { emails }),
  usage: async (id: string) => (await cloudRequest<{ people: UsagePerson[] }>("GET", `${base(id)}/usage`)).people,
};
