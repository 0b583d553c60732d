import { LitElement, css, html } from "lit";
import { customElement, state } from "lit/decorators.js";
import { Tracking, watch } from "../../app/reactive";
import { recordingActivity } from "../../app/recording";
import { appSettings } from "../../app/settings";
import { cameraPreview } from "../../recording/recorder-controls";

// A small camera preview over the text in full screen: the recorder's camera
// when it has one open, else a camera stream of its own (without sound).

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
  #gone = false;

  override connectedCallback(): void {
    super.connectedCallback();
    this.#gone = false;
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
    this.#gone = true;
    this.#stopWatch?.();
    this.#stopOwn();
  }

  #stopOwn(): void {
    this.own?.getTracks().forEach((track) => track.stop());
    this.own = null;
  }

  async #openOwn(): Promise<void> {
    if (recordingActivity.active || !navigator.mediaDevices?.getUserMedia) return;
    const video: MediaTrackConstraints = { width: { ideal: 640 }, height: { ideal: 360 } };
    const device = appSettings.cameraDevice;
    let stream: MediaStream | null = null;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: false, video: device ? { ...video, deviceId: { exact: device } } : video });
    } catch {
      if (device) stream = await navigator.mediaDevices.getUserMedia({ audio: false, video }).catch(() => null);
    }
    if (!stream) return;
    if (this.#gone || cameraPreview.stream) {
      stream.getTracks().forEach((track) => track.stop());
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
