// The sentences the live screens show: button labels, the status of a running stream, the watch-link
// panel's lines, the scheduling checks and the caption notes. Pure functions of their inputs, so
// each screen shows the same words for the same state.
import { liveLabels } from "../base/live-hooks";
import { appLanguage, t } from "../i18n/index";
import type { BroadcastRecord } from "./broadcast-api";
import { presetOf, type StreamPreset } from "./destinations";
import type { LiveStatus } from "./live-session";
import { describeStreamError, streamQualities, type StreamQuality } from "./stream-args";

export { liveLabels };

/** "720p (3 Mb/s)": the quality with its video rate. */
export function qualityLabel(quality: StreamQuality): string {
  const mbps = streamQualities[quality].kbps / 1000;
  return `${quality} (${t("{mbps} Mb/s", [Number.isInteger(mbps) ? mbps : mbps.toFixed(1)])})`;
}

/** Names joined as "A, B and C". */
export function joinNames(names: readonly string[]): string {
  if (names.length < 2) return names[0] ?? "";
  return t("{head} and {last}", [names.slice(0, -1).join(", "), names[names.length - 1]]);
}

/** A destination as the status lines name it: its own name, else its preset's. */
export interface NamedDestination {
  id: string;
  name: string;
  preset: string;
  server: string;
  key: string;
}

const nameOf = (d: NamedDestination) => (d.name.trim() !== "" ? d.name : (presetOf(d.preset)?.name ?? d.preset));

/** Encoding below this pace for longer than `slowAfterSeconds` means the computer can't keep up. */
const slowSpeed = 0.9;
const slowAfterSeconds = 10;

export interface StatusLine {
  text: string;
  tone: "neutral" | "success" | "warning" | "danger";
}

/** The lines for a stream run from this computer: one per destination, then the session's warnings. */
export function statusLines(status: LiveStatus | null, destinations: readonly NamedDestination[]): StatusLine[] {
  const lines: StatusLine[] = [];
  for (const d of destinations) {
    const name = nameOf(d);
    const s = status?.destinations.find((x) => x.id === d.id);
    const state = s?.state ?? "connecting";
    const why = s?.error ? describeStreamError(s.error, { name: d.name, presetName: presetOf(d.preset)?.name ?? d.preset, key: d.key, server: d.server }) : "";
    switch (state) {
      case "live":
        lines.push({ text: s && s.kbps > 0 ? t("Live on {name} · {mbps} Mb/s", [name, (s.kbps / 1000).toFixed(1)]) : t("Live on {name}", [name]), tone: "success" });
        break;
      case "connecting":
        lines.push({ text: t("Connecting to {name}…", [name]), tone: "neutral" });
        break;
      case "retrying": {
        const attempt = (s?.retries ?? 0) + 1;
        lines.push({
          text: why ? t("Reconnecting to {name} (try {attempt}): {why}", [name, attempt, why]) : t("Reconnecting to {name} (try {attempt})", [name, attempt]),
          tone: "warning",
        });
        break;
      }
      case "failed":
        lines.push({ text: why || t("Couldn't stream to {name}.", [name]), tone: "danger" });
        break;
      default:
        lines.push({ text: t("Ended on {name}.", [name]), tone: "neutral" });
    }
    if (s?.behind) lines.push({ text: t("Your upload couldn't keep up, so some video was skipped. Try 720p or fewer destinations."), tone: "warning" });
  }
  if (status?.state === "live" && status.speed !== null && status.speed < slowSpeed && status.seconds > slowAfterSeconds)
    lines.push({ text: t("This computer can't keep up with the stream. Try 720p."), tone: "warning" });
  if (status?.state === "failed" && status.error) {
    const last = status.error.trim().split("\n").pop() ?? "";
    lines.push({ text: t("The stream stopped: ") + last, tone: "danger" });
  }
  return lines;
}

/** How long until `ms` from `now`: "under a minute", "{m} min", "{h} hours" or "{days} days". */
export function waitWording(ms: number): string {
  const minutes = Math.floor(ms / 60_000);
  if (minutes < 1) return t("under a minute");
  if (minutes < 120) return t("{m} min", [minutes]);
  const hours = Math.floor(minutes / 60);
  if (hours < 48) return t("{h} hours", [hours]);
  return t("{days} days", [Math.floor(hours / 24)]);
}

/** A start time: the clock time, with the weekday and date when it isn't today. */
export function startTimeText(at: number, now: number): string {
  const when = new Date(at);
  const sameDay = new Date(now).toDateString() === when.toDateString();
  const options: Intl.DateTimeFormatOptions = sameDay
    ? { hour: "numeric", minute: "2-digit" }
    : { weekday: "short", month: "short", day: "numeric", hour: "numeric", minute: "2-digit" };
  return new Intl.DateTimeFormat(appLanguage, options).format(when);
}

/** What the watch-link panel needs of a broadcast: the service's record, its upload, whether it is a waiting video. */
export interface PanelBroadcast {
  cloud: Pick<BroadcastRecord, "kind" | "state" | "startAt" | "destinations" | "watchUrl" | "hostUrl"> & { failure?: string | null };
  upload: { state: string; waiting: number; behindSeconds: number };
}

/** The upload line of the watch-link panel. */
export function uploadLine(b: PanelBroadcast): string {
  const u = b.upload;
  if (b.cloud.kind === "video" && b.cloud.state === "waiting") {
    if (u.state === "done") return t("Upload complete. You can close Velmora and turn off this computer.");
    return u.waiting > 0 ? t("Uploading to Velmora · {waiting} pieces to go", [u.waiting]) : t("Uploading to Velmora…");
  }
  switch (u.state) {
    case "retrying":
      return u.behindSeconds > 0
        ? t("Can't reach Velmora. The stream is kept here and sent once the connection is back ({waitingS} s so far).", [u.behindSeconds])
        : t("Can't reach Velmora. The stream is kept here and sent once the connection is back.");
    case "done":
      return t("Upload complete.");
    case "ended":
      return t("Velmora has ended the stream.");
    default:
      return u.behindSeconds > 4 ? t("Sending to Velmora · {waitingS} s still to upload", [u.behindSeconds]) : t("Sending to Velmora");
  }
}

/** One line per destination as the service relays to it. */
export function relayLines(b: PanelBroadcast, now: number): string[] {
  const cloud = b.cloud;
  return cloud.destinations.map((d) => {
    const name = d.name;
    const state = (d as { state?: string }).state ?? "waiting";
    const error = (d as { error?: string | null }).error ?? null;
    if (cloud.state === "waiting" || (state === "waiting" && cloud.state === "live")) {
      const start = (d as { startAt?: number | null }).startAt ?? cloud.startAt;
      if (start !== null && start !== undefined && start > now)
        return t("Starts on {name} at {startTime} (in {wait})", [name, startTimeText(start, now), waitWording(start - now)]);
      return t("Starting on {name}…", [name]);
    }
    switch (state) {
      case "live":
        return t("Live on {name}", [name]);
      case "connecting":
        return t("Connecting to {name}…", [name]);
      case "retrying":
        return error ? t("Reconnecting to {name}: {why}", [name, error]) : t("Reconnecting to {name}", [name]);
      case "failed":
        return error || t("Couldn't stream to {name}.", [name]);
      case "waiting":
      case "skipped":
        return t("Stopped before it went live on {name}.", [name]);
      default:
        return t("Ended on {name}.", [name]);
    }
  });
}

/** The player a website embeds: one iframe, its attributes in a fixed order. */
export function watchEmbedCode(watchUrl: string): string {
  const escape = (s: string) => s.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
  return `<iframe src="${escape(`${watchUrl}?embed`)}" width="640" height="360" allow="fullscreen" style="border:0" title="Velmora"></iframe>`;
}

/** Scheduled starts must leave time to upload and stay within a month. */
const minAheadMs = 5 * 60_000;
const maxAheadMs = 2_678_400_000;

/** The first reason a scheduled start can't be used, or null. */
export function scheduleProblem(startAt: number | null, now: number, chosen: readonly { name: string; preset: string }[]): string | null {
  if (startAt === null || !Number.isFinite(startAt)) return t("Choose a day and time.");
  if (startAt <= now) return t("That time has passed.");
  if (startAt - now < minAheadMs) return t("Choose a time at least 5 minutes from now, so it can start uploading.");
  if (startAt - now > maxAheadMs) return t("Choose a time in the next month.");
  for (const d of chosen) {
    const reason = presetOf(d.preset)?.notSchedulable;
    if (reason) return t("{off.name}: {reason}", [d.name.trim() || presetOf(d.preset)!.name, t(reason)]);
  }
  return null;
}

/** The replay steps of each preset that has them. */
export const replaySteps: Partial<Record<string, string>> = {
  youtube: "In YouTube Studio, open Subtitles, pick the stream and choose Add › Upload file.",
  facebook: "Open the video on your Page, choose Edit video › Captions and upload the captions as an .srt file.",
  vimeo: "Open the recording under Content › Videos, then choose Distribution › Subtitles and click +.",
  boxcast:
    "In the BoxCast dashboard, open the broadcast's Captions tab and drop in the .vtt file. Captions show in BoxCast's own players, on plans that include them.",
};

export type CaptionMode = "none" | "sent" | "after";

const replayNote = (p: StreamPreset) =>
  `${t("After the stream, save the captions from Publish › Captions file and add them to the replay.")} ${t(replaySteps[p.id] ?? "")}`.trim();

/** The caption note of one preset. */
export function captionNote(p: StreamPreset, mode: CaptionMode): string {
  if (mode === "none") return "";
  if (mode === "sent") {
    if (p.liveCaptions) return `${t("The video's captions go out with the stream as closed captions.")} ${t("Viewers on {p.name} can turn the captions on.", [p.name])}`;
    const first = t("The video's captions go out with the stream as closed captions, but {p.name} may not show them.", [p.name]);
    return p.replayCaptions === "steps" ? `${first} ${replayNote(p)}` : first;
  }
  const first = t("Captions aren't sent with a live stream, unless they're drawn into the video.");
  if (p.replayCaptions === "unknown") return `${first} ${t("Check whether the service lets you add a captions file to the replay.")}`;
  if (p.replayCaptions === "no") return `${first} ${t("On {p.name}, a captions file can't be added to the replay.", [p.name])}`;
  return `${first} ${replayNote(p)}`;
}

/** The note for several chosen presets together. */
export function combinedCaptionNote(presets: readonly StreamPreset[], mode: CaptionMode): string {
  const unique = presets.filter((p, i) => presets.findIndex((q) => q.id === p.id) === i);
  if (mode === "none" || unique.length === 0) return "";
  if (unique.length === 1) return captionNote(unique[0]!, mode);
  if (mode === "sent") {
    const unsure = unique.filter((p) => !p.liveCaptions).map((p) => p.name);
    const first = t("The video's captions go out with the stream as closed captions.");
    return unsure.length > 0 ? `${first} ${t("{unsureNames} may not show the captions.", [joinNames(unsure)])}` : first;
  }
  const parts = [t("Captions aren't sent with a live stream, unless they're drawn into the video.")];
  const can = unique.filter((p) => p.replayCaptions === "steps").map((p) => p.name);
  const cant = unique.filter((p) => p.replayCaptions === "no").map((p) => p.name);
  if (can.length > 0)
    parts.push(t("After the stream, save the captions from Publish › Captions file and add them to the replay on {canNames}. Checklist and key has the steps.", [joinNames(can)]));
  if (cant.length > 0) parts.push(t("On {cantNames}, a captions file can't be added to the replay.", [joinNames(cant)]));
  return parts.join(" ");
}

/** The start of the hour after the current one. */
export function nextWholeHour(now: number): number {
  const d = new Date(now + 3_600_000);
  d.setMinutes(0, 0, 0);
  return d.getTime();
}
