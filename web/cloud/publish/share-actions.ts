// What a file's share panel offers, by what the file is and where the program runs, and the
// description YouTube gets with a video's chapters.
import type { Chapter } from "../../editing/recording/chapters";
import { locale, t } from "../../i18n/index";
import { extensionOf, mediaKind, type MediaKind } from "../../library/paths";

export type Platform = "desktop" | "mobile" | "web";

export type ShareAction =
  | { kind: "copy-link"; url: string }
  | { kind: "link" }
  | { kind: "save"; format: string }
  | { kind: "download" }
  | { kind: "share" }
  | { kind: "reveal" }
  | { kind: "photos" }
  | { kind: "post"; target: string }
  | { kind: "live" }
  | { kind: "schedule" }
  | { kind: "captions"; format: "vtt" | "srt" };

export interface ShareOption {
  id: string;
  label: string;
  icon: string;
  action: ShareAction;
  available: boolean;
  note?: string;
}

export interface ShareGroup {
  id: "link" | "save" | "post" | "live" | "captions";
  name: string;
  options: ShareOption[];
}

export interface ShareContext {
  hasCaptions: boolean;
  android?: boolean;
  canStream: boolean;
  /** Whether the system has a share menu; when not, the note says why "Share…" is off. */
  shareMenu: { available: boolean; note?: string };
  post: boolean;
  /** The file's live link address, when it has one. */
  link?: string | null;
  /** On the web: whether the browser can share files. */
  canShareFiles?: boolean;
}

export interface PostTarget {
  id: string;
  name: string;
  video?: string;
  image?: string;
  audio?: string;
}

export const postTargets: PostTarget[] = [
  { id: "youtube", name: "YouTube", video: "Drag the video into YouTube's upload window." },
  { id: "facebook", name: "Facebook", video: "Start a post (or a Reel), then add the video to it.", image: "Start a post, then add the image to it." },
  {
    id: "instagram", name: "Instagram",
    video: "Choose Create, then drag the video in. Reels look best tall (9:16) and up to 90 s. To make a project tall, use Project settings › Shape in the editor.",
    image: "Choose Create, then drag the image in.",
  },
  { id: "x", name: "X", video: "Drag the video into the post.", image: "Drag the image into the post." },
  { id: "linkedin", name: "LinkedIn", video: "Add the video to the post.", image: "Add the image to the post." },
  { id: "tiktok", name: "TikTok", video: "Drag the video into the upload page. Tall (9:16) videos look best on TikTok. To make a project tall, use Project settings › Shape in the editor." },
  { id: "vimeo", name: "Vimeo", video: "Drag the video into the upload page." },
  { id: "bluesky", name: "Bluesky", video: "Start a post and add the video (up to 10 minutes).", image: "Start a post and add the image." },
  {
    id: "drive", name: "Google Drive",
    video: "Drag the video into Drive. With Drive for desktop, you can save it into your Drive folder instead.",
    image: "Drag the image into Drive. With Drive for desktop, you can save it into your Drive folder instead.",
    audio: "Drag the audio file into Drive. With Drive for desktop, you can save it into your Drive folder instead.",
  },
  { id: "photos", name: "Google Photos", video: "Drag the video into Google Photos.", image: "Drag the image into Google Photos." },
  { id: "soundcloud", name: "SoundCloud", audio: "Drag the audio file into SoundCloud's upload page." },
];

/** The post targets for a kind of file: the first ten for videos, those with a sentence otherwise. */
export function targetsFor(kind: MediaKind): PostTarget[] {
  if (kind === "video") return postTargets.slice(0, 10);
  return postTargets.filter((p) => (kind === "image" ? p.image : p.audio));
}

/** The formats a file can be saved in: a conversion first when one is offered, then the original. */
export function saveFormats(path: string, platform: Platform): { id: string; label: string }[] {
  const kind = mediaKind(path);
  const ext = extensionOf(path).toLowerCase();
  const original = { id: "original", label: t("Original") };
  if (platform !== "web" && kind === "video" && ext !== "mp4") return [{ id: "mp4", label: t("MP4 (H.264/AAC)") }, original];
  if (platform === "desktop" && kind === "audio" && ext !== "m4a") return [{ id: "m4a", label: t("M4A (AAC)") }, original];
  return [original];
}

export function shareActions(path: string, platform: Platform, c: ShareContext): ShareGroup[] {
  const kind = mediaKind(path);
  if (!kind) return [];
  const groups: ShareGroup[] = [];
  const option = (id: string, label: string, icon: string, action: ShareAction, available = true, note?: string): ShareOption =>
    note === undefined ? { id, label, icon, action, available } : { id, label, icon, action, available, note };

  if (kind === "video" || kind === "audio") {
    const options: ShareOption[] = [];
    if (c.link) options.push(option("copy-link", t("Copy link"), "link-45deg", { kind: "copy-link", url: c.link }));
    options.push(option("link", c.link ? t("Share a new link…") : t("Share link…"), "share", { kind: "link" }));
    groups.push({ id: "link", name: t("Share a link"), options });
  }

  const save: ShareOption[] = [];
  if (platform === "web") {
    save.push(option("download", t("Download"), "download", { kind: "download" }));
    if (c.canShareFiles) save.push(option("share", t("Share…"), "box-arrow-up", { kind: "share" }));
  } else if (platform === "desktop") {
    const formats = saveFormats(path, platform);
    for (const f of formats)
      if (f.id !== "original") save.push(option(`save-${f.id}`, t("Save as {format}…", [f.id.toUpperCase()]), "download", { kind: "save", format: f.id }));
    save.push(option("save-original", formats.length > 1 ? t("Save the original…") : t("Save to a folder…"), "download", { kind: "save", format: "original" }));
    save.push(option("share", t("Share…"), "box-arrow-up", { kind: "share" }, c.shareMenu.available, c.shareMenu.available ? undefined : c.shareMenu.note));
    if (!c.shareMenu.available) save.push(option("reveal", t("Show in folder…"), "folder2-open", { kind: "reveal" }));
  } else {
    if (kind === "video") save.push(option("photos", c.android ? t("Save to Gallery") : t("Save to Photos"), "images", { kind: "photos" }));
    save.push(option("share", t("Share…"), "box-arrow-up", { kind: "share" }));
  }
  groups.push({ id: "save", name: platform === "web" ? t("Download") : t("Save a copy"), options: save });

  if (c.post && platform !== "mobile")
    groups.push({ id: "post", name: t("Post to"), options: targetsFor(kind).map((p) => option(`post-${p.id}`, p.name, "send", { kind: "post", target: p.id })) });

  if (kind === "video" && c.canStream)
    groups.push({ id: "live", name: t("Stream"), options: [option("live", t("Go live"), "broadcast", { kind: "live" }), option("schedule", t("Schedule…"), "calendar-event", { kind: "schedule" })] });

  if (kind === "video" && (platform !== "web" || c.hasCaptions)) {
    const label = (format: string) =>
      platform === "desktop" ? t("Save as .{format}…", [format]) : platform === "mobile" ? t("Share as .{format}…", [format]) : t("Download .{format}", [format]);
    groups.push({
      id: "captions",
      name: t("Captions file"),
      options: (["vtt", "srt"] as const).map((format) =>
        option(`captions-${format}`, label(format), "badge-cc", { kind: "captions", format }, c.hasCaptions, c.hasCaptions ? undefined : t("None yet")),
      ),
    });
  }
  return groups;
}

/** The panel's ways in the order a person meets them. */
const wayOrder: ShareGroup["id"][] = ["link", "save", "captions", "post", "live"];
export const inPanelOrder = (groups: readonly ShareGroup[]): ShareGroup[] => [...groups].sort((a, b) => wayOrder.indexOf(a.id) - wayOrder.indexOf(b.id));

/** A way's heading on the panel; "Post to" names the targets' row under "Send to a site". */
export function wayTitle(id: ShareGroup["id"], platform: Platform): string {
  if (id === "link") return t("Share a link");
  if (id === "save") return platform === "web" ? t("Download") : t("Save a copy");
  if (id === "captions") return t("Captions file");
  if (id === "post") return t("Send to a site");
  return t("Stream");
}

/** What a way does, said under its heading; with sharing turned off the link way says so instead. */
export function wayIntro(id: ShareGroup["id"], platform: Platform, kind: MediaKind, sharingOff: boolean): string {
  if (id === "link")
    return sharingOff
      ? t("Your organization has turned off sharing from Velmora.")
      : t("Anyone with the link can watch or listen, and you can embed it in a website. You choose who can watch and whether comments are on.");
  if (id === "save")
    return platform === "desktop"
      ? t("Save it to a folder, as is or in another format, or send it with your computer's share menu.")
      : platform === "mobile"
        ? t("Keep it in your photos, or send it with any app.")
        : t("Save a copy to this computer to keep or send.");
  if (id === "captions") return t("Just the captions, for sites that take them as a separate file.");
  if (id === "post")
    return kind === "video"
      ? t("Opens the site's upload page with the video ready to drag in. The title and description are copied for you.")
      : t("Opens the site's upload page with the file ready to drag in.");
  return t("Play this video live on YouTube, Facebook, Twitch or anywhere with a stream key, now or at a time you choose.");
}

/** Notes above the ways: a take can't go out as it is, and a recording without captions leaves some viewers out. */
export function fileNotes(kind: MediaKind | "take" | undefined, file: { render: boolean; hasCaptions: boolean }): string[] {
  if (kind === "take") return [t("A take keeps the screen and camera separate. To publish it, open the take in Create, choose a layout, then publish the video it makes.")];
  if ((kind === "video" || kind === "audio") && !file.render && !file.hasCaptions)
    return [t("No captions yet. Viewers who are deaf or hard of hearing need them. Add captions with Edit in Create.")];
  return [];
}

/** On the web, what downloading a video that isn't MP4 gives, by whether this browser can convert it. */
export function downloadNote(path: string, browserConverts: boolean): string | null {
  const ext = extensionOf(path);
  if (mediaKind(path) !== "video" || ext === "mp4") return null;
  return browserConverts
    ? t("Download saves the original {extension(path).toUpperCase()}. Post to… converts it to MP4 first, which takes a while.", [ext.toUpperCase()])
    : t("Converting to MP4 needs the desktop or mobile app. The browser downloads the original {extension(path).toUpperCase()}.", [ext.toUpperCase()]);
}

/** "A", "A or B", "A, B or C" in the page's language. */
const either = (items: readonly string[]) => new Intl.ListFormat(locale(), { type: "disjunction" }).format(items);

/** On the web, what only the desktop program does with this file. */
export function desktopExtras(path: string, hasCaptions: boolean): string[] {
  const kind = mediaKind(path);
  const lines: string[] = [];
  const converts = saveFormats(path, "desktop")
    .filter((f) => f.id !== "original")
    .map((f) => f.id.toUpperCase());
  if (converts.length) lines.push(t("Save it as {either(converts)}", [either(converts)]));
  if ((kind === "video" || kind === "audio") && !hasCaptions) lines.push(t("Make captions and save them as {formats}", [either([".vtt", ".srt"])]));
  return lines;
}

const clock = (seconds: number) => {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = String(seconds % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
};

/** The text copied for YouTube: the title, and the chapter list when YouTube would take it. */
export function youtubeDescription(title: string, chapters: readonly Chapter[], durationSeconds: number): { text: string; withChapters: boolean; note?: string } {
  const clean = title.replace(/[<>]/g, "").replace(/\s+/g, " ").trim();
  const list = [...chapters].map((c) => ({ at: Math.floor(c.at / 1_000_000), title: c.title.trim() || t("Chapter") })).sort((a, b) => a.at - b.at);
  if (!list.length) return { text: clean, withChapters: false, note: t("No chapters: ") + t("the video has none.") };
  if (list[0]!.at >= 10) list.unshift({ at: 0, title: t("Introduction") });
  else list[0]!.at = 0;
  if (list.length < 3) return { text: clean, withChapters: false, note: t("No chapters: ") + t("YouTube needs at least 3, and this video has {count}.", [list.length]) };
  for (let i = 0; i < list.length; i++) {
    const end = i + 1 < list.length ? list[i + 1]!.at : durationSeconds;
    if (end - list[i]!.at < 10)
      return { text: clean, withChapters: false, note: t("No chapters: ") + t("YouTube needs each to be 10 seconds or longer, and “{title}” is shorter.", [list[i]!.title]) };
  }
  return { text: `${clean}\n\n${list.map((c) => `${clock(c.at)} ${c.title}`).join("\n")}`, withChapters: true };
}
