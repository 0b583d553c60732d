// Helpers for sharing single scenes: the sizes offered, and a fingerprint that
// says whether a rendered section still matches its scene.
import type { Project, SceneStep } from "../project/model";
import type { UnderPicture } from "./settings";

const even = (value: number) => Math.max(2, 2 * Math.round(value / 2));

/** For short sides 720 and 360: the frame scaled down (never up), sides even, each height once. */
export function shareSizes(frame: { width: number; height: number }): { width: number; height: number }[] {
  const out: { width: number; height: number }[] = [];
  for (const short of [720, 360]) {
    const k = Math.min(1, short / Math.min(frame.width, frame.height));
    const size = { width: even(frame.width * k), height: even(frame.height * k) };
    if (!out.some((s) => s.height === size.height)) out.push(size);
  }
  return out;
}

/** JSON with keys sorted by code point and absent values left out. */
export function canonicalJson(value: unknown): string {
  if (value === null || typeof value !== "object") return JSON.stringify(value) ?? "null";
  if (Array.isArray(value)) return `[${value.map((v) => (v === undefined ? "null" : canonicalJson(v))).join(",")}]`;
  const entries = Object.entries(value as Record<string, unknown>)
    .filter(([, v]) => v !== undefined)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${canonicalJson(v)}`).join(",")}}`;
}

/** The fingerprint of a scene section and its key: 16 bytes of SHA-256 as hex. */
export async function sectionFingerprint(
  project: Project,
  scene: SceneStep,
  size: { width: number; height: number; fps: number },
  under: readonly UnderPicture[],
  stampOf: (asset: string) => string | undefined,
): Promise<{ fingerprint: unknown; key: string }> {
  const used = new Set<string>();
  for (const track of [...scene.timeline.video, ...scene.timeline.audio]) for (const item of track.items) if (item.asset) used.add(item.asset);
  for (const pic of under) used.add(pic.asset);
  const fingerprint = {
    version: 2,
    encoding: { quality: "standard", audioKbps: 128, keyframes: 2 },
    canvas: { width: size.width, height: size.height, fps: size.fps, background: project.settings.background },
    video: scene.timeline.video.map((t) => ({ hidden: t.hidden, items: t.items, transitions: t.transitions })),
    audio: scene.timeline.audio.map((t) => ({ muted: t.muted, items: t.items, transitions: t.transitions })),
    under: under.map((u) => ({ asset: u.asset, kind: u.kind, fit: u.fit, loop: u.loop, position: u.position, hold: u.hold })),
    files: [...used].sort().map((id) => ({ id, kind: project.assets.find((a) => a.id === id)?.kind, stamp: stampOf(id) })),
  };
  const text = canonicalJson(fingerprint);
  let key = keysByText.get(text);
  if (key === undefined) {
    // The webview's own digest: a digest in script runs slowly there, and the bake asks for every
    // section's at once, so the later turn of the event loop it answers on is waited for once.
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
    key = [...digest.slice(0, 16)].map((b) => b.toString(16).padStart(2, "0")).join("");
    if (keysByText.size >= KEYS_KEPT) keysByText.delete(keysByText.keys().next().value!);
    keysByText.set(text, key);
  }
  return { fingerprint, key };
}

/** Keys worked out before, by what went into them: publishing again mostly finds nothing changed. */
const keysByText = new Map<string, string>();
const KEYS_KEPT = 4000;
