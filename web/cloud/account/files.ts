import { t } from "../../i18n/index";
import type { AccountMe } from "../account-store";
import { cloudRequest } from "../request";
import { dayText, sizeText } from "./format";

// The files a user keeps in the cloud, as the service lists them.

export interface CloudFile {
  id: string;
  name: string;
  size: number;
  contentType: string;
  orgId: string | null;
  leftOrg: { name: string; deletesAt: number } | null;
  linked: boolean;
  copyOf: string | null;
  notCounted: boolean;
}

export const FILES_PAGE = 50;

export async function loadFiles(offset: number): Promise<CloudFile[]> {
  const answer = await cloudRequest<{ files?: CloudFile[] } | null>("GET", `/v1/objects?limit=${FILES_PAGE}&offset=${offset}`);
  return Array.isArray(answer?.files) ? answer.files : [];
}

/** The words after a file's name: its size, or what kind of file it is. */
export function fileDetail(file: CloudFile): string {
  const parts = [file.notCounted ? t("{size(file.size)}, not counted", [sizeText(file.size)]) : sizeText(file.size)];
  if (file.copyOf) parts.push(t("a smaller copy for phones"));
  if (file.linked) parts.push(t("shared"));
  return parts.join(" · ");
}

/** The picker's value for the user's own storage (a select can't hold an empty value). */
export const OWN_STORAGE = "own";

export interface CountsAgainst {
  value: string;
  label: string;
  note?: string;
}

/**
 * Where a file may count: the user's own storage, each organization the user may store in, the
 * file's own organization, and the organization the user left that still holds it.
 */
export function countsAgainstChoices(me: AccountMe, file: CloudFile): CountsAgainst[] {
  const choices: CountsAgainst[] = [{ value: OWN_STORAGE, label: t("My storage") }];
  for (const org of me.orgs) {
    const mayStore = org.active && org.role !== "viewer" && org.storage.canUpload !== false && !org.storage.full;
    if (mayStore || org.id === file.orgId) choices.push({ value: org.id, label: org.name });
  }
  if (file.leftOrg && file.orgId !== null && !choices.some((c) => c.value === file.orgId))
    choices.push({
      value: file.orgId,
      label: t("{file.leftOrg.name} (you left)", [file.leftOrg.name]),
      note: t("deleted {day(file.leftOrg.deletesAt)} unless you move it", [dayText(file.leftOrg.deletesAt)]),
    });
  return choices;
}

export async function moveFile(id: string, orgId: string | null): Promise<void> {
  await cloudRequest("POST", `/v1/objects/${encodeURIComponent(id)}/move`, { orgId });
}

export async function downloadAddress(id: string): Promise<string> {
  return (await cloudRequest<{ url: string }>("GET", `/v1/objects/${encodeURIComponent(id)}/download`)).url;
}

export async function deleteFile(id: string): Promise<void> {
  await cloudRequest("DELETE", `/v1/objects/${encodeURIComponent(id)}`);
}
