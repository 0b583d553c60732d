import { cloudRequest } from "../cloud/index";
import { putPiece, type BroadcastInput, type PieceService } from "./piece-uploader";

// The service's broadcast API as the live pages call it.

export type BroadcastState = "waiting" | "live" | "ended" | "failed" | "cancelled";

export interface BroadcastRecord {
  id: string;
  kind: "live" | "video";
  state: BroadcastState;
  title: string;
  startAt: number | null;
  startedAt: number | null;
  endedAt: number | null;
  lastSeq: number | null;
  askedSeq: number | null;
  watchUrl?: string;
  hostUrl?: string;
  destinations: Array<{ name: string; state?: string; error?: string | null }>;
  chargedSeconds: number;
  input: BroadcastInput;
  /** Why a scheduled video didn't go out. */
  failure?: string | null;
  createdAt?: number;
}

/** A scheduled video as the upcoming list has it: whether it was uploaded whole, and its page's settings. */
export interface ScheduledRecord extends BroadcastRecord {
  uploaded: boolean;
  watch?: { chatMode: string; slow?: number; rewind?: boolean; access: string; orgId?: string; invites?: string[]; code?: string | null };
}

export interface StreamingHours {
  available: boolean;
  orgs: Array<{ orgId: string; name: string; leftSeconds: number; destinations: number }>;
  own: { leftSeconds: number; destinations: number };
  destinations: number;
}

/** "waiting" and "live" are the states of a broadcast still under way. */
export function broadcastActive(b: Pick<BroadcastRecord, "state">): boolean {
  return b.state === "waiting" || b.state === "live";
}

const path = (id: string) => `/v1/broadcasts/${encodeURIComponent(id)}`;

/** The record as the client keeps it: `input` is "ts" unless the service says otherwise. */
function withInput(b: BroadcastRecord): BroadcastRecord {
  return { ...b, input: b.input ?? "ts" };
}

export const broadcastApi = {
  hours: () => cloudRequest<StreamingHours>("GET", "/v1/broadcasts/hours"),
  create: async (body: Record<string, unknown>) =>
    withInput((await cloudRequest<{ broadcast: BroadcastRecord }>("POST", "/v1/broadcasts", body)).broadcast),
  get: async (id: string) => withInput((await cloudRequest<{ broadcast: BroadcastRecord }>("GET", path(id))).broadcast),
  list: async () => (await cloudRequest<{ broadcasts: BroadcastRecord[] }>("GET", "/v1/broadcasts")).broadcasts.map(withInput),
  remove: async (id: string) => withInput((await cloudRequest<{ broadcast: BroadcastRecord }>("DELETE", path(id))).broadcast),
  end: async (id: string, lastSeq: number) =>
    withInput((await cloudRequest<{ broadcast: BroadcastRecord }>("POST", `${path(id)}/end`, { lastSeq })).broadcast),
  watch: async (id: string, body: Record<string, unknown>) =>
    withInput((await cloudRequest<{ broadcast: BroadcastRecord }>("PUT", `${path(id)}/watch`, body)).broadcast),
  captions: (id: string, cues: Array<{ start: number; end: number; text: string }>) =>
    cloudRequest<unknown>("PUT", `${path(id)}/captions`, { cues }),
  pages: async () => (await cloudRequest<{ broadcasts: BroadcastRecord[] }>("GET", "/v1/broadcasts/pages")).broadcasts.map(withInput),
  removePage: async (id: string) => {
    await cloudRequest<unknown>("DELETE", `${path(id)}/page`);
  },
  scheduled: async () => {
    const answer = await cloudRequest<{ broadcasts: ScheduledRecord[]; emails: boolean }>("GET", "/v1/broadcasts/scheduled");
    return { broadcasts: answer.broadcasts.map((b) => ({ ...b, input: b.input ?? "ts" })), emails: answer.emails };
  },
  change: async (id: string, body: { title?: string; startAt?: number }) =>
    withInput((await cloudRequest<{ broadcast: BroadcastRecord }>("PUT", path(id), body)).broadcast),
  retry: async (id: string, body: { startAt: number; destinations: Array<{ name: string; url: string; key: string }> }) =>
    withInput((await cloudRequest<{ broadcast: BroadcastRecord }>("POST", `${path(id)}/retry`, body)).broadcast),
  emails: (on: boolean) => cloudRequest<unknown>("PUT", "/v1/broadcasts/emails", { on }),
  pieceUrl: async (id: string, seq: number, bytes: number) =>
    (await cloudRequest<{ url: string }>("POST", `${path(id)}/pieces`, { seq, bytes })).url,
};

/** The uploader's side of the service for broadcast `id`. */
export function pieceService(id: string, input: BroadcastInput): PieceService {
  return {
    pieceUrl: (seq, bytes) => broadcastApi.pieceUrl(id, seq, bytes),
    put: (url, bytes) => putPiece(url, bytes, input),
    end: async (lastSeq) => {
      await broadcastApi.end(id, lastSeq);
    },
  };
}
