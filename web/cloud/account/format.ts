import { locale, t } from "../../i18n/index";

// The small texts and file contents the Account and Organization screens share.

/** Sizes in decimal units: TB and GB with at most one decimal, whole MB and KB, else bytes. */
export function sizeText(bytes: number): string {
  if (bytes === 0) return t("0 GB");
  const oneDecimal = new Intl.NumberFormat(locale(), { maximumFractionDigits: 1 });
  if (bytes >= 1e12) return `${oneDecimal.format(bytes / 1e12)} TB`;
  if (bytes >= 1e9) return `${oneDecimal.format(bytes / 1e9)} GB`;
  if (bytes >= 1e6) return `${Math.floor(bytes / 1e6)} MB`;
  if (bytes >= 1e3) return `${Math.floor(bytes / 1e3)} KB`;
  return t("{bytes} bytes", [bytes]);
}

/** A day in the interface language's medium date style; `at` is seconds or milliseconds since 1970. */
export function dayText(at: number | string): string {
  const date = typeof at === "number" ? new Date(at < 1e11 ? at * 1000 : at) : new Date(at);
  return new Intl.DateTimeFormat(locale(), { dateStyle: "medium" }).format(date);
}

/** The UTC date as YYYY-MM-DD. */
export function utcDay(now = new Date()): string {
  return now.toISOString().slice(0, 10);
}

export const dataFileName = (now = new Date()) => `velmora-data-${utcDay(now)}.json`;

/** Whether a typed invite code is really the 6-digit code of the confirmation e-mail. */
export function looksLikeConfirmationCode(code: string): boolean {
  return /^\d{6}$/.test(code.trim());
}

/** A two-step secret in groups of four, for typing by hand. */
export function groupedSecret(totpUri: string): string {
  let secret = "";
  try {
    secret = new URL(totpUri).searchParams.get("secret") ?? "";
  } catch {
    secret = "";
  }
  return (secret.match(/.{1,4}/g) ?? []).join(" ");
}

export const backupCodesFileName = "velmora-backup-codes.txt";

export function backupCodesText(email: string, codes: readonly string[]): string {
  return [
    t("Velmora backup codes"),
    t("For {email}. Each one signs you in once, in place of a code from your authenticator app.", [email]),
    "",
    ...codes,
    "",
  ].join("\n");
}

/** The account's address typed back to confirm deletion. */
export function deletionConfirmed(typed: string, email: string): boolean {
  return email !== "" && typed.trim().toLowerCase() === email.toLowerCase();
}
