// The two answer files: a row per try and a row per viewer, written so spreadsheet programs open
// them as they are (byte-order mark, CR LF, quoted cells, no formulas from viewers' texts).
import { t } from "../../i18n/index";
import type { Analysis, Attempt } from "./answers";

export type Cell = string | number | boolean | null | undefined;

const numberText = /^[+-]?\d+([.,]\d+)?$/;

/** One cell as a spreadsheet reads it back unchanged. */
export function csvCell(value: Cell): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "number") return Number.isFinite(value) ? String(value) : "";
  if (typeof value === "boolean") return value ? "yes" : "no";
  let text = value;
  if (/^[=+\-@\t\r]/.test(text) && !numberText.test(text)) text = "'" + text;
  // A comma would split the cell in two and shift the rest of the row.
  if (/[",\r\n]/.test(text) || /^\s|\s$/.test(text)) text = '"' + text.replaceAll('"', '""') + '"';
  return text;
}

export function csvText(rows: readonly (readonly Cell[])[]): string {
  return "\uFEFF" + rows.map((row) => row.map(csvCell).join(",")).join("\r\n") + "\r\n";
}

const pad = (n: number) => String(n).padStart(2, "0");

/** Local time as YYYY-MM-DD HH:MM:SS. */
export function csvDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

const yesNo = (value: boolean | undefined): Cell => (value === undefined ? "" : value ? "yes" : "no");

export function answersCsv(analysis: Analysis): string {
  const header = ["Viewer", "Name", "Question", "Question text", "Answer", "Right", "Points", "Attempt", "Latest", "Answered at", "Version"].map((h) => t(h));
  const names = new Map(analysis.viewers.map((v) => [v.number, v.name]));
  const rows: Cell[][] = analysis.attempts.map((a) => [
    a.viewer,
    names.get(a.viewer) ?? "",
    a.question.number,
    a.question.step ? a.question.text : t("(no longer in the project)"),
    a.text,
    yesNo(a.right),
    a.points,
    a.attempt,
    yesNo(a.latest),
    csvDate(a.answer.createdAt),
    a.answer.revision,
  ]);
  return csvText([header, ...rows]);
}

/** A question's text for a column title: white space collapsed, at most 60 characters. */
export function shortText(text: string): string {
  const plain = text.replace(/\s+/g, " ").trim();
  const chars = [...plain];
  return chars.length <= 60 ? plain : chars.slice(0, 59).join("").trim() + "…";
}

export function viewersCsv(analysis: Analysis, perViewer: boolean): string {
  const header: Cell[] = [t("Viewer"), t("Name"), t("First answer"), t("Last answer")];
  if (perViewer) header.push(t("Finished"), t("Right"), t("Out of"), t("Points"));
  const latest = new Map<string, Attempt>();
  for (const a of analysis.attempts) if (a.latest) latest.set(`${a.viewer}\n${a.question.stepId}`, a);
  const columns = analysis.questions.map((s) => {
    const q = s.question;
    const rightColumn = q.step ? q.judged : analysis.attempts.some((a) => a.question === q && a.right !== undefined);
    header.push(`Q${q.number}: ${shortText(q.text)}`);
    if (rightColumn) header.push(`Q${q.number} ${t("right")}`);
    return { q, rightColumn };
  });
  const rows = analysis.viewers.map((v) => {
    const row: Cell[] = [v.number, v.name ?? "", csvDate(v.firstAt), csvDate(v.lastAt)];
    if (perViewer) row.push(yesNo(v.finished), v.right, v.judged, v.points);
    for (const { q, rightColumn } of columns) {
      const a = latest.get(`${v.number}\n${q.stepId}`);
      row.push(a?.text ?? "");
      if (rightColumn) row.push(yesNo(a?.right));
    }
    return row;
  });
  return csvText([header, ...rows]);
}

/** "Field-trip-answers-version-2-2026-12-14.csv" */
export function answersFileName(title: string | null | undefined, kind: "answers" | "by-viewer", version: number | null, today = new Date()): string {
  const stem =
    [...(title ?? "").normalize("NFKD").replace(/\p{M}/gu, "").replace(/[^\p{L}\p{N}]+/gu, "-").replace(/^-+|-+$/g, "")].slice(0, 60).join("") || "Link";
  const day = `${today.getFullYear()}-${pad(today.getMonth() + 1)}-${pad(today.getDate())}`;
  return `${stem}-${kind}${version === null ? "" : `-version-${version}`}-${day}.csv`;
}
