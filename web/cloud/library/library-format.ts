import { locale, t } from "../../i18n/index";

// The small texts the Library pages share: counts, dates, relative times and durations.

const digits = (n: number) => new Intl.NumberFormat(locale()).format(n);

export const viewsText = (c: number) => (c === 1 ? t("{c} view", [digits(c)]) : t("{c} views", [digits(c)]));
export const followersText = (c: number) => (c === 1 ? t("{c} follower", [digits(c)]) : t("{c} followers", [digits(c)]));
export const videosText = (c: number) => (c === 1 ? t("{c} video", [digits(c)]) : t("{c} videos", [digits(c)]));

/** Short month, day and year. */
export const dateText = (ms: number) => new Intl.DateTimeFormat(locale(), { month: "short", day: "numeric", year: "numeric" }).format(new Date(ms));

/** Short month, day and year with the time of day. */
export const dateTimeText = (ms: number) =>
  new Intl.DateTimeFormat(locale(), { month: "short", day: "numeric", year: "numeric", hour: "numeric", minute: "2-digit" }).format(new Date(ms));

/** How long ago, up to a month; then the date. */
export function agoText(ms: number, now = Date.now()): string {
  const seconds = Math.max(0, (now - ms) / 1000);
  if (seconds < 60) return t("just now");
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return t("{n} min ago", [minutes]);
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return hours === 1 ? t("{n} hour ago", [hours]) : t("{n} hours ago", [hours]);
  const days = Math.floor(hours / 24);
  if (days < 31) return days === 1 ? t("{n} day ago", [days]) : t("{n} days ago", [days]);
  return dateText(ms);
}

/** m:ss, or h:mm:ss from an hour. */
export function durationText(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}
