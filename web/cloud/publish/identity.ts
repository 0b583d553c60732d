// What names a project's link and its pieces in storage, and what sharing it will cost.
import { videoKbps } from "../../editing/export/export-project";
import { shareSizes } from "../../editing/export/share";
import type { Project } from "../../editing/project/model";
import { cloudRequest } from "../request";
import type { LinkRecord } from "../share/links";

const keptId = /^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$/;

const hex = (bytes: ArrayBuffer, count: number) => [...new Uint8Array(bytes).slice(0, count)].map((b) => b.toString(16).padStart(2, "0")).join("");

/** The project's id when links can carry it as it is, else "h" and 40 hex digits of its digest. */
export async function projectLinkId(projectId: string): Promise<string> {
  if (keptId.test(projectId)) return projectId;
  return "h" + hex(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(projectId)), 20);
}

/** An id fit for an object name: every run of other characters becomes "_". */
export const safeId = (id: string): string => id.replace(/[^A-Za-z0-9._-]+/g, "_");

export const objectNames = {
  section: (projectId: string, fingerprint: string, height: number) => `p/${safeId(projectId)}/${fingerprint}-${height}.mp4`,
  asset: (projectId: string, fingerprint: string, extension: string) => `p/${safeId(projectId)}/${fingerprint}.${extension}`,
  manifest: (linkId: string, now = Date.now()) => `p/${linkId}/manifest-${now}.json`,
};

/** The live link of a project, or null. */
export async function projectLinkFor(projectId: string): Promise<LinkRecord | null> {
  const id = await projectLinkId(projectId);
  const answer = await cloudRequest<{ links: (LinkRecord & { revokedAt?: unknown })[] }>("GET", `/v1/links?projectId=${encodeURIComponent(id)}`);
  return answer.links.find((l) => !l.revokedAt) ?? null;
}

export interface SceneLength {
  id: string;
  /** Seconds. */
  duration: number;
}

/** The reachable scenes that have something to play, and about how many bytes they become. */
export function shareEstimate(project: Pick<Project, "settings">, scenes: readonly SceneLength[]): { scenes: number; bytes: number } {
  const playing = scenes.filter((s) => s.duration > 0);
  const seconds = playing.reduce((sum, s) => sum + s.duration, 0);
  const { width, height, fps } = project.settings;
  const kbps = shareSizes({ width, height }).reduce((sum, size) => sum + videoKbps(size.width, size.height, fps, "standard"), 0) + 128;
  return { scenes: playing.length, bytes: Math.round((seconds * kbps * 1000) / 8) };
}
