import { utcDay } from "../account/format";

// The organization's storage use as a spreadsheet file.

import type { UsagePerson } from "./org-api";

/**
 * A cell as spreadsheets read it safely: text that a spreadsheet would take for a formula gets a
 * leading apostrophe (numbers stay numbers), and a cell with a quote, comma or line break is quoted.
 */
export function csvCell(value: string | number): string {
  let text = String(value);
  if (typeof value === "string" && /^[=+\-@\t\r]/.test(text) && !/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text)) text = `'${text}`;
  return /[",\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

const gb = (bytes: number) => (bytes / 1e9).toFixed(2);

export function usageCsv(people: readonly UsagePerson[]): string {
  const rows: (string | number)[][] = [["Name", "Email", "In the organization", "Files", "Shared files", "Bytes", "GB", "Limit (GB)"]];
  for (const p of people)
    rows.push([
      p.name ?? "",
      p.email ?? "",
      p.member ? "yes" : p.name === null && p.email === null ? "" : "left",
      p.files,
      p.linkedFiles,
      p.bytes,
      gb(p.bytes),
      p.limitBytes === null ? "" : gb(p.limitBytes),
    ]);
  return rows.map((row) => row.map(csvCell).join(",") + "\n").join("");
}

export function usageFileName(orgName: string, now = new Date()): string {
  return `${orgName.replace(/[^\p{L}\p{N}]+/gu, "-")}-storage-${utcDay(now)}.csv`;
}
