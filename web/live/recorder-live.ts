// The recorders' broadcasts: the live area fills the recorders' slot with a way to start one from
// the chosen destinations and settings, and draws how it is going beside the recording.
import { LitElement, css, html, nothing } from "lit";
import { customElement, property } from "lit/decorators.js";
import { offerLiveHooks, type LiveInputPlan, type LiveRun } from "../base/live-hooks";
import { Tracking } from "../base/reactive";
import { serviceDestinationId, startBroadcast, LiveRecorder, type LiveSession } from "./live-session";
import { statusLines } from "./live-texts";
import { liveDestinationsFor, relayOptionsNow } from "./relay-options";
import { qualitySize, type StreamInput } from "./stream-args";
import { streamRoute, streamSettings, withStreamKeys } from "./stream-settings";
import type { StreamDestination } from "./destinations";
import "./watch-link-panel";

/** A session started for a recording, with the page's own recorder when the page streams. */
export class RecorderLiveRun implements LiveRun {
  #recorder: LiveRecorder | null = null;

  constructor(
    readonly session: LiveSession,
    readonly size: { width: number; height: number },
  ) {}

  get relayed(): boolean {
    return this.session.broadcast !== null;
  }

  get onAir(): boolean {
    return this.session.status.current?.state === "live";
  }

  get over(): boolean {
    return this.session.over;
  }

  write(blob: Blob): Promise<void> {
    return this.session.write(blob);
  }

  async record(stream: MediaStream): Promise<void> {
    const recorder = new LiveRecorder(stream, this.session);
    await recorder.start();
    this.#recorder = recorder;
  }

  async stopRecording(): Promise<void> {
    const recorder = this.#recorder;
    this.#recorder = null;
    await recorder?.stop();
  }

  async stop(): Promise<void> {
    await this.stopRecording();
    await this.session.stop();
  }
}

function streamInput(plan: LiveInputPlan): StreamInput {
  if (plan.kind === "stdin") return { kind: "stdin" };
  return {
    kind: "screen",
    hasAudio: plan.sound,
    tall: plan.tall,
    ...(plan.camera ? { camera: { plan: { ...plan.camera, cameraSize: plan.camera.cameraSize }, hasAudio: plan.cameraSound === true } } : {}),
  };
}

async function start(destinations: readonly unknown[], plan: LiveInputPlan): Promise<LiveRun> {
  const chosen = (destinations as StreamDestination[]).filter((d) => d.id !== serviceDestinationId);
  const filled = await withStreamKeys(chosen);
  const quality = streamSettings.quality;
  const relay = streamRoute() === "velmora" ? await relayOptionsNow() : null;
  const session = await startBroadcast(filled, streamInput(plan), quality, relay);
  return new RecorderLiveRun(session, qualitySize(quality, plan.kind === "screen" && plan.tall));
}

offerLiveHooks({ destinationsFor: liveDestinationsFor, box: (tall) => qualitySize(streamSettings.quality, tall), start });

/** How the broadcast beside a recording is going: destination lines, or the watch-link panel when relayed. */
@customElement("velmora-live-status")
export class LiveStatusLines extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-2x-small);
      font-size: var(--sl-font-size-small);
    }
    p {
      margin: 0;
    }
    .success {
      color: var(--sl-color-success-700);
    }
    .warning {
      color: var(--sl-color-warning-700);
    }
    .danger {
      color: var(--sl-color-danger-600);
    }
  `;

  @property({ attribute: false }) run: LiveRun | null = null;

  override render() {
    const run = this.run;
    if (!(run instanceof RecorderLiveRun)) return nothing;
    const session = run.session;
    const status = session.status.current;
    if (session.broadcast) {
      const failed = statusLines(status && status.state === "failed" ? status : null, []);
      return html`<velmora-watch-link-panel .broadcast=${session.broadcast}></velmora-watch-link-panel>
        ${failed.map((l) => html`<p class=${l.tone}>${l.text}</p>`)}`;
    }
    return html`${statusLines(status, session.destinations).map((l) => html`<p class="line ${l.tone}" role="status">${l.text}</p>`)}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-live-status": LiveStatusLines;
  }
}
