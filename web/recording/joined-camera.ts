// What the recorders do with a joined device's camera: tell the session which camera they record,
// ask a joined camera with a microphone for its own full-quality take, warn when its picture stops
// mid-recording, and offer the switch between it and this device's own camera.
import { html, nothing } from "lit";
import { toast } from "../base/notices";
import { watch } from "../base/reactive";
import { joinedCamera, type JoinedCameraOffer } from "../base/recorder-controls";
import { t } from "../i18n/index";
import { currentRelaySession } from "./relay/host";
import { kindNames } from "./relay/messages";
import { clock } from "./recorder-styles";

/** A recording's hold on a joined camera: its take, if the camera records one, and its watch. */
export class JoinedRecording {
  readonly offer: JoinedCameraOffer;
  readonly take: string | null;
  #stopWatch: (() => void) | null = null;

  /**
   * Marks `offer` as the recorded camera; given a `type` and a camera with its microphone, it also
   * asks the camera to record its own take in that type.
   */
  constructor(offer: JoinedCameraOffer, type: string | null) {
    this.offer = offer;
    const session = currentRelaySession();
    session?.setRecordingCamera(offer.id);
    this.take = type && offer.microphone ? (session?.startTake(offer.id, type) ?? null) : null;
  }

  /** Warns once when the camera's picture leaves the session while recording. */
  watch(startedAt: number): void {
    const session = currentRelaySession();
    if (!session) return;
    let warned = false;
    this.#stopWatch = watch(
      () => session.view.cameras.some((c) => c.id === this.offer.id && c.stream === this.offer.stream && c.state !== "off"),
      (there) => {
        if (there || warned) return;
        warned = true;
        const stillThere = session.view.peers.some((p) => p.id === this.offer.id && p.role === "camera");
        const why = stillThere ? t("its connection dropped") : t("it's no longer the camera");
        toast(
          t("The {name}'s video stopped {clock} into this recording ({why}). This recording can't switch cameras, so stop and record from there again.", [
            this.offer.name,
            clock(Math.floor((Date.now() - startedAt) / 1000)),
            why,
          ]),
          "warning",
          Infinity,
        );
      },
    );
  }

  /** Ends the camera's own take, before the recorder stops. */
  stopTake(): void {
    this.#stopWatch?.();
    this.#stopWatch = null;
    if (this.take) currentRelaySession()?.stopTake();
  }

  /** Tells the session where the recording went (its take replaces it), or that it was dropped. */
  finish(savedPath: string | null): void {
    this.stopTake();
    const session = currentRelaySession();
    if (this.take && session) {
      if (savedPath) session.takeSaved(this.take, savedPath);
      else session.takeDropped(this.take);
    }
    session?.setRecordingCamera(null);
  }
}

/** The line beside a recorder that says which camera records, and switches it. */
export function joinedCameraSwitch(disabled: boolean) {
  const offer = joinedCamera.available;
  if (!offer) return nothing;
  const kind = t(kindNames[offer.kind]);
  if (joinedCamera.useJoined)
    return html`<div class="bar joined-camera">
      <span>${offer.microphone ? t("The {kind}'s camera and microphone.", [kind]) : t("The {kind}'s camera.", [kind])}</span>
      <sl-button size="small" ?disabled=${disabled} @click=${() => (joinedCamera.useJoined = false)}>${t("Use this device's camera")}</sl-button>
    </div>`;
  return html`<div class="bar joined-camera">
    <span>${t("A {kind}'s camera joined.", [kind])}</span>
    <sl-button size="small" ?disabled=${disabled} @click=${() => (joinedCamera.useJoined = true)}>${t("Use the {kind}'s camera", [kind])}</sl-button>
  </div>`;
}
