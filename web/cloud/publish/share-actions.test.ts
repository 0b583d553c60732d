import { describe, expect, it } from "vitest";
import { desktopExtras, downloadNote, fileNotes, inPanelOrder, shareActions, targetsFor, wayIntro, youtubeDescription, type ShareContext } from "./share-actions";

const desktop: ShareContext = { hasCaptions: false, canStream: true, shareMenu: { available: false, note: "Linux has no share menu." }, post: true };
const labels = (path: string, platform: "desktop" | "web" | "mobile", c: Partial<ShareContext> = {}) =>
  Object.fromEntries(shareActions(path, platform, { ...desktop, ...c }).map((g) => [g.id, g.options.map((o) => o.label + (o.available ? "" : ` (off: ${o.note})`))]));

describe("share panel ways", () => {
  it.each([
    ["Recordings/Video/talk.webm", ["Save as MP4…", "Save the original…", "Share… (off: Linux has no share menu.)", "Show in folder…"]],
    ["Recordings/Video/talk.mp4", ["Save to a folder…", "Share… (off: Linux has no share menu.)", "Show in folder…"]],
    ["Recordings/Audio/note.ogg", ["Save as M4A…", "Save the original…", "Share… (off: Linux has no share menu.)", "Show in folder…"]],
    ["Recordings/Images/shot.png", ["Save to a folder…", "Share… (off: Linux has no share menu.)", "Show in folder…"]],
  ])("%s on the desktop saves as %j", (path, save) => {
    expect(labels(path, "desktop").save).toEqual(save);
  });

  it("offers links, posting, streaming and captions by kind and platform", () => {
    const video = labels("a.webm", "desktop", { link: "https://v.test/s/x" });
    expect(video.link).toEqual(["Copy link", "Share a new link…"]);
    expect(video.live).toEqual(["Go live", "Schedule…"]);
    expect(video.captions).toEqual(["Save as .vtt… (off: None yet)", "Save as .srt… (off: None yet)"]);
    expect(video.post).toHaveLength(10);
    const picture = labels("a.png", "desktop");
    expect([picture.link, picture.live, picture.captions]).toEqual([undefined, undefined, undefined]);
    expect(picture.post).toEqual(["Facebook", "Instagram", "X", "LinkedIn", "Bluesky", "Google Drive", "Google Photos"]);
    expect(targetsFor("audio").map((t) => t.id)).toEqual(["drive", "soundcloud"]);
    const web = labels("a.webm", "web", { hasCaptions: false, canShareFiles: true });
    expect([web.save, web.captions]).toEqual([["Download", "Share…"], undefined]);
    const phone = labels("a.webm", "mobile", { android: true });
    expect([phone.save, phone.post]).toEqual([["Save to Gallery", "Share…"], undefined]);
  });
});

describe("what the panel says about a file and its ways", () => {
  it("lists the ways as the panel shows them, the captions file before sending to a site", () => {
    expect(inPanelOrder(shareActions("a.webm", "desktop", desktop)).map((g) => g.id)).toEqual(["link", "save", "captions", "post", "live"]);
  });

  it.each([
    ["a link, sharing on", wayIntro("link", "desktop", "video", false), /^Anyone with the link can watch or listen/],
    ["a link, sharing turned off", wayIntro("link", "desktop", "video", true), /^Your organization has turned off sharing from Velmora\.$/],
    ["saving on the desktop", wayIntro("save", "desktop", "audio", false), /your computer's share menu\.$/],
    ["saving on a phone", wayIntro("save", "mobile", "video", false), /^Keep it in your photos/],
    ["downloading in a browser", wayIntro("save", "web", "video", false), /^Save a copy to this computer/],
    ["posting a video", wayIntro("post", "desktop", "video", false), /The title and description are copied for you\.$/],
    ["posting a picture", wayIntro("post", "desktop", "image", false), /^Opens the site's upload page with the file ready to drag in\.$/],
  ])("%s", (_case, said, expected) => {
    expect(said).toMatch(expected);
  });

  it.each([
    ["a take", "take", { render: false, hasCaptions: false }, [/^A take keeps the screen and camera separate/]],
    ["a recording without captions", "audio", { render: false, hasCaptions: false }, [/^No captions yet\./]],
    ["a recording with captions", "video", { render: false, hasCaptions: true }, []],
    ["a project's exported video", "video", { render: true, hasCaptions: false }, []],
    ["a picture", "image", { render: false, hasCaptions: false }, []],
  ] as const)("notes for %s", (_case, kind, file, expected) => {
    const notes = fileNotes(kind, file);
    expect(notes).toHaveLength(expected.length);
    notes.forEach((note, i) => expect(note).toMatch(expected[i]!));
  });

  it.each([
    ["talk.webm", true, false, "Download saves the original WEBM. Post to… converts it to MP4 first, which takes a while.", ["Save it as MP4", "Make captions and save them as .vtt or .srt"]],
    ["talk.MOV", false, true, "Converting to MP4 needs the desktop or mobile app. The browser downloads the original MOV.", ["Save it as MP4"]],
    ["talk.mp4", true, true, null, []],
    ["note.ogg", true, false, null, ["Save it as M4A", "Make captions and save them as .vtt or .srt"]],
    ["shot.png", true, false, null, []],
  ])("in a browser, %s (converts: %s, captions: %s)", (path, converts, hasCaptions, note, extras) => {
    expect(downloadNote(path, converts)).toBe(note);
    expect(desktopExtras(path, hasCaptions)).toEqual(extras);
  });
});

describe("YouTube description", () => {
  const s = 1_000_000;
  it.each([
    ["first chapter at 12 s gets an introduction", [{ at: 12 * s, title: "Setup" }, { at: 40 * s, title: "" }], 100, "Talk\n\n0:00 Introduction\n0:12 Setup\n0:40 Chapter", undefined],
    ["a first chapter before 10 s moves to 0", [{ at: 4 * s, title: "A" }, { at: 30 * s, title: "B" }, { at: 3600 * s, title: "C" }], 4000, "Talk\n\n0:00 A\n0:30 B\n1:00:00 C", undefined],
    ["two chapters give only the title", [{ at: 0, title: "A" }, { at: 30 * s, title: "B" }], 100, "Talk", "No chapters: YouTube needs at least 3, and this video has 2."],
    ["a short last chapter", [{ at: 0, title: "A" }, { at: 20 * s, title: "B" }, { at: 95 * s, title: "End" }], 100, "Talk", "No chapters: YouTube needs each to be 10 seconds or longer, and “End” is shorter."],
    ["none", [], 100, "Talk", "No chapters: the video has none."],
  ])("%s", (_name, chapters, duration, text, note) => {
    const d = youtubeDescription(" Talk <b> ", chapters, duration);
    expect([d.text, d.note]).toEqual([text.replace("Talk", "Talk b"), note]);
  });
});
