// What the setup view tells the user about each service: where to find the key and server, notes,
// and the checklist of steps to tick off before the first stream. English wording; shown through t.
import type { PresetId } from "./destinations";

export interface GuideLink {
  label: string;
  url: string;
}

export interface GuideStep {
  id: string;
  text: string;
  links: GuideLink[];
}

export interface PresetGuide {
  keyHelp: string;
  serverHelp: string | null;
  notes: string | null;
  checklist: GuideStep[];
}

const step = (id: string, text: string, ...links: GuideLink[]): GuideStep => ({ id, text, links });
const link = (label: string, url: string): GuideLink => ({ label, url });
const tall = (service: string) =>
  `${service} shows live video tall (9:16). If you're streaming the screen and camera, pick a tall live layout.`;
const keyChanges = "The stream key changes every time. Paste the new one before each stream.";

/** Ends every checklist: worship music needs its own licence. */
export const musicStep = step(
  "music",
  "Streaming worship music? You need a streaming license (such as CCLI's), and the platform may still mute or block songs it recognizes.",
  link("CCLI", "https://ccli.com/"),
);

export const presetGuides: Record<PresetId, PresetGuide> = {
  youtube: {
    keyHelp: "YouTube Studio › Dashboard › Go live › Stream › Stream key.",
    serverHelp: null,
    notes: "Viewers see the stream a few seconds behind.",
    checklist: [
      step(
        "verified",
        "Your channel is verified, with no live streaming restrictions in the last 90 days. Turning on live streaming can take a while the first time, so do it a day ahead.",
        link("Verify your channel", "https://www.youtube.com/verify"),
        link("Getting started with live streaming", "https://support.google.com/youtube/answer/2474026"),
      ),
      step(
        "studio",
        "In YouTube Studio, choose Dashboard › Go live, then Stream. Set the title, who can watch (Public, Unlisted or Private) and whether it's made for kids.",
        link("Open YouTube Studio", "https://studio.youtube.com/"),
      ),
      step(
        "key",
        "Copy the stream key and paste it below. The default key stays the same for every stream, so you only need to do this once.",
        link("Streaming with an encoder", "https://support.google.com/youtube/answer/2907883"),
      ),
      step("start", "Keep that Stream page open in your browser when you go live. YouTube starts the stream from that page, and may not start it if the page is closed."),
      step(
        "stop",
        "If the stream's settings show Enable Auto-stop (under Additional settings), turn it on so the stream ends when Velmora stops. Otherwise, press End stream in Studio afterwards. Until you do, YouTube keeps the stream live.",
      ),
      step(
        "captions",
        "To show a video's captions live, open the stream's settings in YouTube Studio, turn on Closed captions, and choose Embedded 608/708.",
        link("Live caption requirements", "https://support.google.com/youtube/answer/3068031"),
      ),
    ],
  },
  facebook: {
    keyHelp: "Live Producer › Streaming software › Stream key.",
    serverHelp: null,
    notes: null,
    checklist: [
      step("eligible", "Go live from a Page, or a profile in professional mode. Facebook requires the Page or profile to be at least 60 days old, with at least 100 followers."),
      step("producer", "Open Live Producer, choose where to post (your Page) and pick Streaming software.", link("Open Live Producer", "https://www.facebook.com/live/producer")),
      step("persistent", "Turn on Use a persistent stream key, so the key stays the same for every broadcast. Then copy the stream key and paste it below."),
      step("start", "When Velmora starts sending, the preview appears in Live Producer. Press Go live there to start the broadcast."),
    ],
  },
  twitch: {
    keyHelp: "Creator Dashboard › Settings › Stream › Primary Stream key.",
    serverHelp: null,
    notes: "Keep the stream key private. Anyone with it can stream to your channel.",
    checklist: [
      step(
        "key",
        "In the Creator Dashboard, open Settings › Stream, copy the Primary Stream key and paste it below. It stays the same until you reset it.",
        link("Open the stream settings", "https://dashboard.twitch.tv/settings/stream"),
      ),
      step("info", "Set the stream's title and category in Stream Manager before you start.", link("Open Stream Manager", "https://dashboard.twitch.tv/stream-manager")),
      step("start", "The stream goes live on your channel as soon as Velmora starts sending."),
    ],
  },
  instagram: {
    keyHelp: "Shown under the Stream URL. It's new every time you go live.",
    serverHelp: "Instagram on a computer › Create › Live video › Stream URL.",
    notes: keyChanges,
    checklist: [
      step("pro", "Going live from streaming software needs a professional account (Creator or Business)."),
      step(
        "producer",
        "On Instagram's website on a computer, choose Create › Live video, add a title and choose who can watch. Then copy the Stream URL and the Stream key below.",
        link("Open Instagram", "https://www.instagram.com/"),
      ),
      step("tall", tall("Instagram")),
      step("start", "When Velmora starts sending, the preview shows on Instagram. Press Go live there."),
    ],
  },
  tiktok: {
    keyHelp: "Shown beside the Server URL. It's new every time you go live.",
    serverHelp: "TikTok LIVE Center › Stream key › Server URL.",
    notes: keyChanges,
    checklist: [
      step("eligible", "TikTok gives a server URL and stream key only to some accounts (it depends on age, followers and region). If yours has none, use TikTok's own app instead."),
      step("key", "In TikTok LIVE Center, set the title and topic, then copy the Server URL and the Stream key below.", link("Open LIVE Center", "https://livecenter.tiktok.com/")),
      step("tall", tall("TikTok")),
      step("start", "When Velmora starts sending, press Go LIVE in LIVE Center."),
    ],
  },
  vimeo: {
    keyHelp: "Shown beside the RTMPS URL.",
    serverHelp: "Manage production › Stream via RTMP › Connect (RTMPS) › RTMPS URL.",
    notes: "Vimeo events stop after 12 hours unless Extended Stream is on.",
    checklist: [
      step("plan", "Live streaming needs a paid Vimeo plan.", link("Vimeo live", "https://vimeo.com/features/livestreaming")),
      step(
        "event",
        "Create an event, then Manage production › Stream via RTMP › Connect (RTMPS). Copy the RTMPS URL and the stream key below.",
        link("Create and go live to an event", "https://help.vimeo.com/hc/en-us/articles/12426964870801"),
      ),
      step("start", "Check the preview on Vimeo, then go live there."),
    ],
  },
  boxcast: {
    keyHelp: "The last part of the RTMP URL BoxCast gives you.",
    serverHelp: null,
    notes: "BoxCast's RTMP isn't encrypted.",
    checklist: [
      step("source", "In the BoxCast dashboard, set up an RTMP source and copy its stream key below.", link("BoxCast dashboard", "https://dashboard.boxcast.com/")),
      step("schedule", "Schedule the broadcast in the dashboard; it starts when Velmora starts sending.", link("BoxCast encoder setup", "https://support.boxcast.com/")),
    ],
  },
  custom: {
    keyHelp: "Leave empty if the key is already part of the URL.",
    serverHelp: "The RTMP or RTMPS server URL the service gives you (Restream, a church platform, your own server).",
    notes: null,
    checklist: [
      step("url", "Find the service's settings for streaming software (sometimes called an encoder, OBS or RTMP), and copy its server URL and stream key below."),
      step(
        "multi",
        "To reach several platforms on a slow connection, send one stream to a multistreaming service (such as Restream or OneStream), which passes it on to each platform.",
      ),
    ],
  },
};

/** A preset's checklist, the music step last. */
export function checklistOf(preset: PresetId): GuideStep[] {
  return [...presetGuides[preset].checklist, musicStep];
}

/** Every English text of the guides, for the translation check. */
export function guideTexts(): string[] {
  const texts: string[] = [musicStep.text, ...musicStep.links.map((l) => l.label)];
  for (const g of Object.values(presetGuides)) {
    texts.push(g.keyHelp, ...(g.serverHelp ? [g.serverHelp] : []), ...(g.notes ? [g.notes] : []));
    for (const s of g.checklist) texts.push(s.text, ...s.links.map((l) => l.label));
  }
  return [...new Set(texts)];
}
