// A record of every camera and microphone this page has used, kept in web
// storage: what the device said it can do and what it delivered.

export const PROFILES_KEY = "velmora.deviceProfiles.v1";

export interface DeviceProfile {
  kind: string;
  deviceId: string;
  label: string;
  groupId: string;
  firstSeenAt: string;
  lastSeenAt: string;
  userAgent: string;
  platform: string;
  supportedConstraints: unknown;
  capabilities: unknown;
  settings: unknown;
  appNotes: string;
}

function readProfiles(): DeviceProfile[] {
  try {
    const list: unknown = JSON.parse(localStorage.getItem(PROFILES_KEY) ?? "[]");
    return Array.isArray(list) ? (list as DeviceProfile[]) : [];
  } catch {
    return [];
  }
}

const keyOf = (profile: Pick<DeviceProfile, "kind" | "deviceId">) => `${profile.kind}:${profile.deviceId}`;

/** Merges what the track tells of its device into the stored list. */
export function recordDeviceProfile(kind: string, track: MediaStreamTrack, notes = "", now = new Date()): DeviceProfile {
  const settings = (() => {
    try {
      return track.getSettings();
    } catch {
      return {} as MediaTrackSettings;
    }
  })();
  const capabilities = (() => {
    try {
      return typeof track.getCapabilities === "function" ? track.getCapabilities() : null;
    } catch {
      return null;
    }
  })();
  const at = now.toISOString();
  const made: DeviceProfile = {
    kind,
    deviceId: settings.deviceId ?? "",
    label: track.label,
    groupId: settings.groupId ?? "",
    firstSeenAt: at,
    lastSeenAt: at,
    userAgent: navigator.userAgent,
    platform: navigator.platform,
    supportedConstraints: navigator.mediaDevices?.getSupportedConstraints?.() ?? null,
    capabilities,
    settings,
    appNotes: notes,
  };
  const list = readProfiles();
  const at_ = list.findIndex((entry) => keyOf(entry) === keyOf(made));
  if (at_ >= 0) list[at_] = { ...made, firstSeenAt: list[at_]!.firstSeenAt };
  else list.push(made);
  try {
    localStorage.setItem(PROFILES_KEY, JSON.stringify(list));
  } catch {
    // A full storage only loses the record.
  }
  return at_ >= 0 ? list[at_]! : made;
}

/** The stored profiles; an unreadable or missing list is empty. */
export function deviceProfiles(): DeviceProfile[] {
  return readProfiles();
}

/** Forgets every stored profile. */
export function clearDeviceProfiles(): void {
  try {
    localStorage.removeItem(PROFILES_KEY);
  } catch {
    // Blocked storage holds nothing to clear.
  }
}
