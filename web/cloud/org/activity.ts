import { locale, t } from "../../i18n/index";
import { dayText, sizeText } from "../account/format";
import type { ActivityEntry } from "./org-api";

// The sentence each kind of activity entry reads as, after the actor's name.

const str = (v: unknown) => (typeof v === "string" ? v : "");
const person = (d: Record<string, unknown>) => str(d["name"]) || t("someone whose account is gone");

function inviteMade(d: Record<string, unknown>): string {
  const code = str(d["code"]);
  let text = t("made invite code {code}", [code]);
  if (typeof d["until"] === "number") text += t(", until {until}", [dayText(d["until"])]);
  if (d["people"] === 1) text += t(", for 1 person");
  else if (typeof d["people"] === "number") text += t(", for {people} people", [d["people"]]);
  return text;
}

function filesDeleted(d: Record<string, unknown>): string {
  const n = typeof d["n"] === "number" ? d["n"] : 0;
  const freed = sizeText(typeof d["freed"] === "number" ? d["freed"] : 0);
  const names = Array.isArray(d["names"]) ? d["names"].filter((x): x is string => typeof x === "string") : [];
  const base = n === 1 ? t("deleted 1 file ({freed})", [freed]) : t("deleted {n} files ({freed})", [n, freed]);
  if (names.length === 0) return base;
  const shown = names.join(", ");
  const rest = n - names.length;
  return rest > 0 ? `${base}: ${shown}${t(" and {rest} more", [rest])}` : `${base}: ${shown}`;
}

function setting(d: Record<string, unknown>): string {
  const key = str(d["key"]);
  const v = d["value"];
  if (key === "perPersonBytes")
    return v === null ? t("took away the limit on each person's storage") : t("limited each person's storage to {size(Number(v))}", [sizeText(Number(v))]);
  return key ? t("changed {key}", [key]) : t("changed the settings");
}

export function activitySentence(entry: ActivityEntry): string {
  const d = entry.details ?? {};
  switch (entry.kind) {
    case "rename":
      return t("renamed the organization {name}", [str(d["name"])]);
    case "setting":
      return setting(d);
    case "joined":
      return d["via"] === "domain" ? t("joined through their email domain") : t("joined, with invite code {d.code ?? \"\"}", [str(d["code"])]);
    case "left":
      return t("left");
    case "removed":
      return t("removed {them}", [person(d)]);
    case "role":
      if (d["role"] === "admin") return t("made {them} an admin", [person(d)]);
      if (d["role"] === "member") return t("made {them} a member, not an admin", [person(d)]);
      return t("changed {them}", [person(d)]);
    case "limit":
      return d["limitBytes"] === null
        ? t("gave {them} the organization's storage limit", [person(d)])
        : t("limited the storage of {them} to {size(Number(d.limitBytes))}", [person(d), sizeText(Number(d["limitBytes"]))]);
    case "invite.made":
      return inviteMade(d);
    case "invite.deleted":
      return t("deleted invite code {d.code ?? \"\"}", [str(d["code"])]);
    case "invite.emailed":
      return d["n"] === 1
        ? t("emailed invite code {code} to 1 address", [str(d["code"])])
        : t("emailed invite code {code} to {n} addresses", [str(d["code"]), d["n"]]);
    case "domain.added":
      return t("added the domain {d.domain ?? \"\"}", [str(d["domain"])]);
    case "domain.verified":
      return t("verified the domain {d.domain ?? \"\"}", [str(d["domain"])]);
    case "domain.autoJoin":
      return d["on"]
        ? t("let people at {d.domain ?? \"\"} join by signing in", [str(d["domain"])])
        : t("stopped people at {d.domain ?? \"\"} joining by signing in", [str(d["domain"])]);
    case "domain.removed":
      return t("removed the domain {d.domain ?? \"\"}", [str(d["domain"])]);
    case "files.deleted":
      return filesDeleted(d);
    case "link.off":
      return t("turned off the share link {link}", [str(d["link"])]);
    case "link.deleted":
      return t("deleted the share link {link} and its answers", [str(d["link"])]);
    default:
      return t("changed the settings");
  }
}

/** Short month, day, year, hour and minute. */
export function activityTime(at: number): string {
  return new Intl.DateTimeFormat(locale(), { month: "short", day: "numeric", year: "numeric", hour: "numeric", minute: "2-digit" }).format(
    new Date(at * 1000),
  );
}

export function activityActor(entry: ActivityEntry): string {
  return entry.actor ?? t("someone whose account is gone");
}
