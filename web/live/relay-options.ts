// The options a broadcast through the service is made with, from the streaming settings and the
// account's streaming time (which decides who the broadcast is charged to).
import { broadcastApi, type StreamingHours } from "./broadcast-api";
import { parseGuestAddresses, serviceDestination, canStreamScreenHere, type StreamDestination } from "./destinations";
import type { RelayOptions, WatchOptions } from "./relayed-broadcast";
import { chosenDestinations, streamSettings } from "./stream-settings";
import type { RecordSource } from "../base/settings";

/** The owner a new broadcast is charged to, and how many destinations it may have. */
export function broadcastOwner(hours: StreamingHours): { orgId: string | null; destinations: number } | null {
  const org = hours.orgs.find((o) => o.leftSeconds > 0);
  if (org) return { orgId: org.orgId, destinations: org.destinations || hours.destinations };
  if (hours.own.leftSeconds > 0) return { orgId: null, destinations: hours.own.destinations || hours.destinations };
  return null;
}

/** The watch page's options as the service takes them, or null without a watch page. */
export function watchOptions(): WatchOptions | null {
  const s = streamSettings;
  if (!s.watchPage) return null;
  const watch: WatchOptions = { chatMode: s.chatMode, rewind: s.watchRewind, access: s.watchAccess };
  if (s.watchAccess === "org" && s.watchOrgId) watch.orgId = s.watchOrgId;
  if (s.watchAccess === "invited") {
    watch.invites = parseGuestAddresses(s.watchInvites);
    watch.code = s.watchCode.trim() || null;
  }
  return watch;
}

/** Relay options for a live broadcast now: the delay, the owner and the watch page. */
export async function relayOptionsNow(): Promise<RelayOptions> {
  const owner = broadcastOwner(await broadcastApi.hours());
  return { delayMinutes: streamSettings.delayMinutes, orgId: owner?.orgId ?? null, startAt: null, watch: watchOptions() };
}

/** The destinations a new recording of `source` goes live on: the service's entry first with a watch page. */
export function liveDestinationsFor(source: RecordSource): StreamDestination[] {
  const streams = source === "camera" || ((source === "screen" || source === "both") && canStreamScreenHere());
  if (!streams) return [];
  const chosen = chosenDestinations();
  return streamSettings.watchPage ? [{ ...serviceDestination }, ...chosen] : chosen;
}
