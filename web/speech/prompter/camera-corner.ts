import { LitElement, css, html } from "lit";
import { customElement, state } from "lit/decorators.js";
import { Tracking, watch } from "../../base/reactive";
import { recordingActivity } from "../../base/recording";
import { appSettings } from "../../base/settings";
import { cameraPreview } from "../../base/recorder-controls";

// A small camera preview over the text in full screen: the recorder's camera
// when it has one open, else a camera stream of its own (without sound).

const stopTracks = (stream: MediaStream | null) => stream?.getTracks().forEach((track) => track.stop());

@customElement("velmora-camera-corner")
export class CameraCorner extends Tracking(LitElement) {
  static override styles = css`
    :host {
      display: block;
      width: clamp(10rem, 20%, 24rem);
      max-height: 30%;
      pointer-events: none;
    }
    video {
      display: block;
      width: 100%;
      max-height: 30vh;
      object-fit: cover;
      border-radius: 0.5rem;
    }
  `;

  @state() private own: MediaStream | null = null;
  #stopWatch?: () => void;
  // Raised by every open and stop: a camera that opens after a later open, a stop or a removal
  // (even one followed by a new mount) is stopped at once instead of left running unseen.
  #ticket = 0;

  override connectedCallback(): void {
    super.connectedCallback();
    this.#stopWatch = watch(
      () => cameraPreview.stream,
      (stream) => {
        if (stream) this.#stopOwn();
        else void this.#openOwn();
      },
      true,
    );
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#stopWatch?.();
    this.#stopOwn();
  }

  #stopOwn(): void {
    this.#ticket++;
    // The video lets go of the stream before its tracks stop: the web view's media pipeline can
    // hang the page when a track stops under a video element that is still showing it.
    const video = this.renderRoot?.querySelector("video");
    if (this.own && video?.srcObject === this.own) video.srcObject = null;
    stopTracks(this.own);
    this.own = null;
  }

  async #openOwn(): Promise<void> {
    if (this.own || recordingActivity.active || !navigator.mediaDevices?.getUserMedia) return;
    const ticket = ++this.#ticket;
    const video: MediaTrackConstraints = { width: { ideal: 640 }, height: { ideal: 360 } };
    const device = appSettings.cameraDevice;
    let stream: MediaStream | null = null;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: false, video: device ? { ...video, deviceId: { exact: device } } : video });
    } catch {
      if (device) stream = await navigator.mediaDevices.getUserMedia({ audio: false, video }).catch(() => null);
    }
    if (!stream) return;
    if (ticket !== this.#ticket || !this.isConnected || cameraPreview.stream) {
      stopTracks(stream);
      return;
    }
    this.own = stream;
  }

  override render() {
    const stream = cameraPreview.stream ?? this.own;
    return stream ? html`<video .srcObject=${stream} autoplay muted playsinline></video>` : html``;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-camera-corner": CameraCorner;
  }
}
