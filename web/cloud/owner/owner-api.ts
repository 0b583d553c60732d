import { cloudRequest } from "../request";

// The operators' calls: every action of the owner tools is one of these.

export interface FoundAccount {
  id: string;
  email: string;
  name: string;
  emailVerified: boolean;
  createdAt: number;
  closed: boolean;
}

export interface AccountDetail {
  user: { id: string; email: string; emailVerified: boolean; name: string; createdAt: number };
  storage: { usedBytes: number };
  organizations: { id: string; name: string; role: string }[];
  moderation: { strikes: number; closed: boolean; held: boolean };
}

export interface OrgListEntry {
  id: string;
  name: string;
  createdAt: number;
  members: number;
  poolBytes: number;
  sharingOff: boolean;
}

export type ReportStatus = "open" | "actioned" | "dismissed";

export interface Report {
  id: string;
  reason: string;
  details: string;
  contact: string;
  status: ReportStatus;
  resolution: string;
  createdAt: number;
  link: { token: string; title: string | null; email: string | null; off: boolean; takenDown: boolean };
}

export interface Case {
  id: string;
  reason: string;
  account: { id: string; email: string | null; name: string | null };
  objects: string[];
  reportNumber: string;
  days: number | null;
  createdAt: number;
}

export interface TakedownResult {
  strikes: number;
  closed: boolean;
  emailed: boolean;
  evidence: string | null;
}

export interface RelayBroadcast {
  id: string;
  startedAt: number | null;
  kind: string;
  state: string;
  chargedSeconds: number;
  destinations: number;
  owner: { user?: string | null; org?: string };
}

export interface RelayReport {
  month: string;
  broadcasts: number;
  hours: number;
  platformHours: number;
  egressGb: number;
  cost: { measured: number; worst: number };
  peak: { copy: { n: number; at: number | null }; encode: { n: number }; max: { copy: number; encode: number } };
  long: { overHours: number; list: RelayBroadcast[] };
  running: RelayBroadcast[];
  recent: RelayBroadcast[];
}

export interface AuditEntry {
  id: string;
  at: number;
  action: string;
  target: string;
  actor: string;
  detail: Record<string, unknown>;
}

const user = (id: string) => `/v1/admin/users/${encodeURIComponent(id)}`;

export const ownerApi = {
  findAccounts: async (q: string) =>
    (await cloudRequest<{ users: FoundAccount[] }>("GET", `/v1/admin/users?q=${encodeURIComponent(q.trim())}`)).users,
  account: (id: string) => cloudRequest<AccountDetail>("GET", user(id)),
  confirmEmail: (id: string) => cloudRequest("POST", `${user(id)}/confirm-email`),
  sendReset: (id: string) => cloudRequest("POST", `${user(id)}/send-reset`),
  signOut: (id: string) => cloudRequest("POST", `${user(id)}/sign-out`),
  /** An empty reason is sent as "admin", the reason an operator gives by default. */
  close: (id: string, reason: string, preserve: boolean) =>
    cloudRequest("POST", `${user(id)}/ban`, { reason: reason.trim() || "admin", preserve }),
  reopen: (id: string) => cloudRequest("POST", `${user(id)}/unban`),
  hold: (id: string, reference: string, days: number) => cloudRequest("POST", `${user(id)}/hold`, { reference, days }),
  orgs: async (q = "") => (await cloudRequest<{ orgs: OrgListEntry[] }>("GET", `/v1/admin/orgs?q=${encodeURIComponent(q.trim())}`)).orgs,
  relay: (month: string) => cloudRequest<RelayReport>("GET", `/v1/admin/relay?month=${encodeURIComponent(month)}`),
  reports: async (status: ReportStatus) =>
    (await cloudRequest<{ reports: Report[] }>("GET", `/v1/admin/reports?status=${status}`)).reports,
  setReport: (id: string, status: ReportStatus, resolution?: string) =>
    cloudRequest<Report>("POST", `/v1/admin/reports/${encodeURIComponent(id)}`, resolution === undefined ? { status } : { status, resolution }),
  takeDown: (token: string, reason: string) =>
    cloudRequest<TakedownResult>("POST", `/v1/admin/links/${encodeURIComponent(token)}/takedown`, { reason }),
  putBack: (token: string) => cloudRequest("POST", `/v1/admin/links/${encodeURIComponent(token)}/restore`),
  cases: async () => (await cloudRequest<{ cases: Case[] }>("GET", "/v1/admin/cases")).cases,
  recordReportNumber: (id: string, reportNumber: string) =>
    cloudRequest("POST", `/v1/admin/cases/${encodeURIComponent(id)}`, { reportNumber }),
  closeCase: (id: string) => cloudRequest("DELETE", `/v1/admin/cases/${encodeURIComponent(id)}`),
  audit: async () => (await cloudRequest<{ entries: AuditEntry[] }>("GET", "/v1/admin/audit")).entries,
};
