// Streaming a finished video from its share panel: the Go-live dialog says where (and, to schedule
// it, when), then the file goes out from this computer or through Velmora. The share panel's area
// sits below this one, so this module fills its slot when the live area loads.
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { Tracking } from "../base/reactive";
import { screens, type FileStream } from "../base/screens";
import { t } from "../i18n/index";
import { diskPath } from "../library/library";
import { baseName, stemOf } from "../library/paths";
import { readCaptions } from "../library/side-files";
import { mediaSeconds } from "../speech/pipeline/decode";
import { broadcastActive, type BroadcastRecord } from "./broadcast-api";
import { openGoLive } from "./go-live-dialog";
import { LiveSession } from "./live-session";
import { startTimeText } from "./live-texts";
import { RecorderLiveRun } from "./recorder-live";
import { relayOptionsNow } from "./relay-options";
import { qualitySize } from "./stream-args";
import { streamRoute, streamSettings } from "./stream-settings";

/**
 * Whether a scheduled video can still be called off from here: it waits more than a minute before
 * its start. Closer to the start the service may already be handing it to the destinations.
 */
export function cancellable(cloud: Pick<BroadcastRecord, "state" | "startAt">, now: number): boolean {
  return cloud.state === "waiting" && cloud.startAt !== null && cloud.startAt - now > 60_000;
}

/** The sentence a scheduled video shows while it waits for its start. */
export function scheduledLine(startAt: number, now: number): string {
  return t(
    "Scheduled for {when}. The video is uploading now. When the upload finishes, you can close Velmora and turn off your computer. To change or cancel the stream, go to Upcoming streams on Publish's Overview.",
    [startTimeText(startAt, now)],
  );
}

/** How a file's stream is going: the scheduled time while it waits, then the broadcast's own lines. */
@customElement("velmora-file-stream-status")
export class FileStreamStatus extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-x-small);
    }
    p {
      margin: 0;
    }
  `;

  @property({ attribute: false }) run: RecorderLiveRun | null = null;
  @property({ attribute: false }) startAt: number | null = null;
  @state() private now = Date.now();
  #clock: ReturnType<typeof setInterval> | undefined;

  override connectedCallback(): void {
    super.connectedCallback();
    // The broadcast's record changes under it, and the wait shortens: draw again every second.
    this.#clock = setInterval(() => (this.now = Date.now()), 1000);
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    clearInterval(this.#clock);
  }

  override render() {
    const run = this.run;
    if (!run) return nothing;
    const cloud = run.session.broadcast?.cloud;
    const waiting = this.startAt !== null && cloud !== undefined && broadcastActive(cloud) && cloud.state === "waiting";
    return html`${waiting ? html`<p class="scheduled">${scheduledLine(this.startAt!, this.now)}</p>` : nothing}
      <velmora-live-status .run=${run}></velmora-live-status>`;
  }
}

class FileStreamRun implements FileStream {
  readonly view: FileStreamStatus;

  constructor(
    readonly session: LiveSession,
    readonly startAt: number | null,
  ) {
    this.view = document.createElement("velmora-file-stream-status");
    this.view.run = new RecorderLiveRun(session, qualitySize(streamSettings.quality, false));
    this.view.startAt = startAt;
  }

  get holding(): boolean {
    return this.startAt === null && !this.session.over;
  }

  stopLabel(now: number): string | null {
    if (this.startAt === null) return this.session.over ? null : t("Stop streaming");
    const broadcast = this.session.broadcast;
    return broadcast && cancellable(broadcast.cloud, now) ? t("Cancel stream") : null;
  }

  async stop(): Promise<void> {
    // A scheduled video is called off at the service too; a live one ends as its destinations see it end.
    if (this.startAt !== null) await this.session.broadcast?.stop();
    if (!this.session.over) await this.session.stop();
  }
}

async function start(path: string, schedule: boolean, chosen: () => void): Promise<FileStream | null> {
  const title = stemOf(baseName(path));
  const [file, cues] = await Promise.all([diskPath(path), readCaptions(path).catch(() => undefined)]);
  const captions = cues?.length ? ("sent" as const) : ("none" as const);
  if (!schedule) {
    const { destinations } = await openGoLive({ action: t("Start streaming"), needsOne: true, captions });
    if (!destinations) return null;
    chosen();
    const relay = streamRoute() === "velmora" ? await relayOptionsNow() : null;
    const session = await LiveSession.start({ kind: "file", path: file, captions: cues ?? [], hasAudio: true }, destinations, streamSettings.quality, relay);
    return new FileStreamRun(session, null);
  }
  const seconds = await mediaSeconds(file).catch(() => null);
  const { destinations, dialog } = await openGoLive({
    action: t("Schedule"),
    needsOne: true,
    scheduleOnly: true,
    title,
    ...(seconds !== null ? { durationSeconds: seconds } : {}),
    captions,
  });
  if (!destinations) return null;
  const startAt = dialog.startAt();
  // The dialog answers no time only when the service can't take the video, which it has already said.
  if (startAt === null) throw new Error(t("Streaming through Velmora isn't available yet."));
  chosen();
  const relay = {
    ...(await relayOptionsNow()),
    startAt,
    title: dialog.chosenTitle() ?? title,
    ...(seconds !== null ? { durationSeconds: seconds } : {}),
  };
  const session = await LiveSession.start({ kind: "file", path: file, captions: cues ?? [], hasAudio: true }, destinations, streamSettings.quality, relay);
  return new FileStreamRun(session, startAt);
}

screens.streamer = { start };

declare global {
  interface HTMLElementTagNameMap {
    "velmora-file-stream-status": FileStreamStatus;
  }
}
