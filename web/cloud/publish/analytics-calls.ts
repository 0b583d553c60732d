// The owner's reads of a link's views, answers and project.
import type { Project } from "../../editing/project/model";
import { cloudRequest } from "../request";
import type { AnswerRecord } from "./answers";

const link = (token: string) => `/v1/links/${encodeURIComponent(token)}`;

export interface ViewStats {
  views: number;
  viewers: number;
  completed: number;
  watchedSeconds: number;
  averageSeconds: number;
  averageShare: number;
  duration: number;
  byDay: { day: string; views: number }[];
  dropOff: { at: number; share: number }[];
  sources: Partial<Record<"link" | "embed" | "library", number>>;
  sites: { site: string; views: number }[];
  devices: Partial<Record<"computer" | "tablet" | "phone", number>>;
  steps: { stepId: string; views: number }[];
  people?: { viewerId: string; name?: string; views: number; watched: number; completed: boolean; lastViewedAt: number }[];
  perViewer: boolean;
  truncated: boolean;
}

export const loadViews = (token: string, days: 7 | 30 | 90 | 365) =>
  cloudRequest<ViewStats>("GET", `${link(token)}/views?days=${days}`);

/** Every answer of the link, a thousand at a time, with the running count; `stopped` ends it early. */
export async function loadAllAnswers(token: string, onCount: (loaded: number) => void, stopped: () => boolean = () => false): Promise<{ answers: AnswerRecord[]; perViewer: boolean }> {
  const answers: AnswerRecord[] = [];
  let after: string | null = null;
  let perViewer = false;
  do {
    const query: string = after === null ? "" : `&after=${encodeURIComponent(after)}`;
    const page: { answers: AnswerRecord[]; perViewer: boolean; next: string | null } = await cloudRequest("GET", `${link(token)}/answers?limit=1000${query}`);
    answers.push(...page.answers);
    perViewer = page.perViewer;
    after = page.next;
    onCount(answers.length);
  } while (after && !stopped());
  return { answers, perViewer };
}

/** The project a link plays, or null for a video link or a manifest that can't be read. */
export async function linkProject(token: string): Promise<Project | null> {
  const manifest = await cloudRequest<{ kind?: string; project?: Project }>("GET", `${link(token)}/manifest`);
  return manifest?.kind === "project" && manifest.project && typeof manifest.project === "object" ? manifest.project : null;
}
