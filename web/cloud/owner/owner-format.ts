import { locale, t } from "../../i18n/index";
import type { AccountDetail, AuditEntry, Case, Report, TakedownResult } from "./owner-api";

// The owner tools' texts that depend on what the service answered.

/** The organizations an account belongs to, with "· owner" after those it runs. */
export function orgsText(orgs: AccountDetail["organizations"]): string {
  return orgs.map((o) => (o.role === "admin" ? `${o.name} ${t("· owner")}` : o.name)).join(", ");
}

/** Minutes as "{m} min" below an hour, else "{h} h {rest} min". */
export function durationText(seconds: number): string {
  const m = Math.round(seconds / 60);
  if (m < 60) return t("{m} min", [m]);
  return t("{h} h {rest} min", [Math.floor(m / 60), m % 60]);
}

/** Small numbers (below 10) with one decimal, others whole. */
export function smallNumber(n: number): string {
  return new Intl.NumberFormat(locale(), { maximumFractionDigits: n < 10 ? 1 : 0, minimumFractionDigits: n < 10 && n % 1 !== 0 ? 1 : 0 }).format(n);
}

export const dollars = (n: number) => new Intl.NumberFormat(locale(), { style: "currency", currency: "USD" }).format(n);

/** The current UTC month, YYYY-MM. */
export const utcMonth = (now = new Date()) => now.toISOString().slice(0, 7);

export const reportReasons = (): Record<string, string> => ({
  csam: t("Child sexual abuse material"),
  ncii: t("Intimate images shared without consent"),
  copyright: t("Copyright"),
  violence: t("Violence"),
  sexual: t("Sexual content"),
  abuse: t("Abuse"),
  other: t("Other"),
});

export const takedownReasons = (): [string, string][] => [
  ["copyright", t("Copyright (a strike; three close the account)")],
  ["csam", t("CSAM (closes the account and keeps evidence)")],
  ["ncii", t("Intimate images shared without consent")],
  ["abuse", t("Abuse")],
  ["other", t("Other")],
];

export const linkWho = (link: Report["link"]) => ({ title: link.title ?? link.token, email: link.email ?? t("a deleted account") });

/** What the take-down dialog reports once the link is down, one sentence each. */
export function takedownOutcome(res: TakedownResult): string[] {
  const lines = [t("Took the link down.")];
  if (res.strikes === 1) lines.push(t("1 strike on the account."));
  else if (res.strikes > 1) lines.push(t("{res.strikes} strikes on the account.", [res.strikes]));
  if (res.closed) lines.push(t("The account is closed."));
  lines.push(res.emailed ? t("We emailed the person who shared it.") : t("Couldn't email the person who shared it: tell them by hand."));
  if (res.evidence)
    lines.push(
      t(
        "The files are kept as evidence. Report it to the national child-protection tip line (in the US, the CyberTipline), then record the report number under Cases.",
      ),
    );
  return lines;
}

export const isHold = (c: Case) => c.reason.startsWith("legal_hold");

export const filesText = (k: Case) => (k.objects.length === 1 ? t("1 file") : t("{k.objects.length} files", [k.objects.length]));

const auditSentences = (): Record<string, string> => ({
  "org.invite_email": t("Emailed invite codes for"),
  "user.ban": t("Closed the account of"),
  "user.unban": t("Reopened the account of"),
  "link.takedown": t("Took down a link of"),
  "link.restore": t("Put back a link of"),
  "report.actioned": t("Handled a report"),
  "report.dismissed": t("Dismissed a report"),
  "case.reported": t("Recorded a CyberTipline report"),
  "case.close": t("Closed the evidence case of"),
  "user.hold": t("Put a legal hold on the data of"),
  "user.release": t("Released the legal hold on"),
  "user.confirm-email": t("Confirmed the email of"),
  "user.send-reset": t("Sent a password reset code to"),
  "user.sign-out": t("Signed out everywhere:"),
  "impersonate.start": t("Started viewing the app as"),
  "impersonate.end": t("Stopped viewing the app as"),
});

/** The sentence an audit entry's action reads as; an unknown action shows its key. */
export const auditSentence = (action: string) => auditSentences()[action] ?? action;

/** An entry's details as "key: value" pairs joined by " · " (objects as JSON). */
export function auditDetail(detail: Record<string, unknown>): string {
  return Object.entries(detail)
    .map(([key, value]) => `${key}: ${typeof value === "object" && value !== null ? JSON.stringify(value) : String(value)}`)
    .join(" · ");
}

export const auditTime = (entry: AuditEntry) =>
  new Intl.DateTimeFormat(locale(), { dateStyle: "medium", timeStyle: "short" }).format(new Date(entry.at < 1e11 ? entry.at * 1000 : entry.at));
