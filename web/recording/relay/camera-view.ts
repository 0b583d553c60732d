import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { effect } from "../../base/reactive";
import { t } from "../../i18n/index";
import { wording } from "../../base/devices/capture-status";
import { deviceErrorText } from "../../base/devices/device-errors";
import { stopStream } from "../../base/devices/microphone";
import { senderStateText } from "./camera-sender";
import type { GuestSession } from "./guest-session";

// A joined camera: this device's camera (and microphone when the switch is on) sent to the host,
// with one line saying whether the picture is recorded there and how it travels.

/** How long a sent picture may stay unseen by the host before this page says so. */
export const unseenAfter = 20_000;

@customElement("velmora-camera-view")
export class CameraView extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      gap: 0.75rem;
    }
    video {
      width: 100%;
      max-height: 60vh;
      background: #000;
      border-radius: 0.5rem;
      object-fit: contain;
    }
    .front {
      transform: scaleX(-1);
    }
    .row {
      display: flex;
      gap: 0.75rem;
      flex-wrap: wrap;
      align-items: center;
    }
    .badge {
      font-weight: 600;
    }
    .badge.on {
      color: #ff6b6b;
    }
    .error {
      color: #ff8a80;
    }
  `;

  @property({ attribute: false }) session: GuestSession | null = null;
  /** Set when the page can't keep the screen on. */
  @property({ type: Boolean }) noWakeLock = false;
  @state() private facing: "user" | "environment" = "user";
  @state() private micOn = true;
  @state() private error = "";
  @state() private cameraCount = 0;
  #camera: MediaStream | null = null;
  #mic: MediaStream | null = null;
  #opens = 0;
  #stops: (() => void)[] = [];
  #sentAt = 0;
  #unseen: ReturnType<typeof setInterval> | null = null;
  @state() private unseen = false;

  override connectedCallback(): void {
    super.connectedCallback();
    const session = this.session;
    if (session) {
      this.#stops.push(
        effect(() => {
          void JSON.stringify(session.view);
          void JSON.stringify(session.takes?.view.status);
          this.requestUpdate();
        }),
      );
    }
    this.#unseen = setInterval(() => {
      const unseen = this.#sentAt > 0 && !this.session?.live && Date.now() - this.#sentAt > unseenAfter;
      if (unseen !== this.unseen) this.unseen = unseen;
    }, 1000);
    void this.#open();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    for (const stop of this.#stops.splice(0)) stop();
    if (this.#unseen) clearInterval(this.#unseen);
    this.#opens++;
    this.session?.stopCamera();
    stopStream(this.#camera);
    stopStream(this.#mic);
    this.#camera = this.#mic = null;
  }

  async #open(): Promise<void> {
    const open = ++this.#opens;
    this.error = "";
    const media = navigator.mediaDevices;
    if (!media?.getUserMedia) {
      this.error = t("This system's web view can't use a {device}.", [t("camera")]);
      return;
    }
    let camera: MediaStream | null = null;
    try {
      try {
        camera = await media.getUserMedia({ video: { width: { ideal: 1920 }, height: { ideal: 1080 }, facingMode: this.facing } });
      } catch (error) {
        if ((error as Error).name === "NotAllowedError") throw error;
        camera = await media.getUserMedia({ video: true });
      }
    } catch (error) {
      if (open === this.#opens) this.error = deviceErrorText(error, "camera", wording());
    }
    if (open !== this.#opens) {
      stopStream(camera);
      return;
    }
    stopStream(this.#camera);
    this.#camera = camera;
    await this.#openMic(open);
    const devices = await media.enumerateDevices().catch(() => []);
    this.cameraCount = devices.filter((device) => device.kind === "videoinput").length;
    this.#send();
  }

  async #openMic(open: number): Promise<void> {
    stopStream(this.#mic);
    this.#mic = null;
    if (!this.micOn) return;
    try {
      const mic = await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true } });
      if (open !== this.#opens || !this.micOn) {
        stopStream(mic);
        return;
      }
      this.#mic = mic;
    } catch (error) {
      // The camera goes on without sound.
      if (open === this.#opens) this.error = deviceErrorText(error, "microphone", wording());
    }
  }

  #send(): void {
    const video = this.#camera?.getVideoTracks()[0] ?? null;
    const sound = this.#mic?.getAudioTracks()[0] ?? null;
    if (video && !this.#sentAt) this.#sentAt = Date.now();
    this.session?.sendCamera(video, sound);
    this.requestUpdate();
  }

  #flip(): void {
    this.facing = this.facing === "user" ? "environment" : "user";
    void this.#open();
  }

  async #toggleMic(on: boolean): Promise<void> {
    this.micOn = on;
    await this.#openMic(this.#opens);
    this.#send();
  }

  #status(): string {
    const session = this.session!;
    const view = session.view;
    const state = view.state;
    if (view.cantSend || (state && !state.cameras && !state.relays))
      return t(
        "The device that started the session can't receive camera video (its browser or app doesn't support it), so this camera isn't recorded. Make this device the remote or a prompter instead.",
      );
    if (this.unseen)
      return state?.recording
        ? t("The other device is recording with its own camera because this camera's video isn't reaching it. Try putting both devices on the same Wi-Fi.")
        : t("This camera's video isn't reaching the other device, so it's recording with its own camera. Try putting both devices on the same Wi-Fi.");
    if (state?.recording && !session.recorded) return t("The other device is recording, but not with this camera.");
    if (view.via === "relay")
      return view.feed === "behind"
        ? t("This connection can't keep up with the video. Catching up…")
        : t("The devices can't connect directly, so the video is going through Velmora's cloud. It's a moment behind and at lower quality.");
    return t(senderStateText[view.sender]);
  }

  #takeLine() {
    const status = this.session?.takes?.view.status;
    if (!status) return nothing;
    const mb = (bytes: number) => String(Math.max(1, Math.round(bytes / 1e6)));
    const text =
      status.phase === "recording"
        ? t("Also recording on this device at full quality. The recording goes to the other device when recording stops.")
        : status.phase === "ready"
          ? t("This device's recording is ready, waiting for the other device…")
          : status.phase === "sending"
            ? t("Sending this device's recording: {percent}% ({sent} of {total}). Keep this page open.", [
                String(status.size ? Math.floor((status.sent / status.size) * 100) : 0),
                `${mb(status.sent)} MB`,
                `${mb(status.size)} MB`,
              ])
            : status.phase === "sent"
              ? t("This device's recording was sent and saved on the other device.")
              : t("Couldn't record on this device. The other device still has its recording of the live video.");
    const canSave = status.phase === "ready" || status.phase === "sending";
    return html`<div class="row take">
      <span>${text}</span>
      ${canSave ? html`<sl-button size="small" @click=${() => void this.#saveHere()}>${t("Save it here")}</sl-button>` : nothing}
    </div>`;
  }

  /** Downloads the own take as "Velmora camera {date and time}". */
  async #saveHere(): Promise<void> {
    const file = await this.session?.takes?.unsent().catch(() => null);
    if (!file) return;
    const stamp = new Date().toISOString().slice(0, 16).replace("T", " ").replace(":", "-");
    const link = document.createElement("a");
    link.href = URL.createObjectURL(file.blob);
    link.download = `Velmora camera ${stamp}.${file.type.includes("mp4") ? "mp4" : "webm"}`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
  }

  override render() {
    const session = this.session;
    if (!session) return nothing;
    const recorded = session.recorded;
    const video = this.#camera;
    return html`<video
        class=${this.facing === "user" ? "front" : ""}
        .srcObject=${video}
        autoplay
        muted
        playsinline
      ></video>
      <div class="row">
        <span class="badge ${recorded ? "on" : ""}">${recorded ? t("Recording") : t("Not recorded")}</span>
        ${this.cameraCount > 1 || this.facing === "environment"
          ? html`<sl-button size="small" @click=${() => this.#flip()}>${this.facing === "user" ? t("Back camera") : t("Front camera")}</sl-button>`
          : nothing}
        <sl-switch ?checked=${this.micOn} @sl-change=${(e: Event) => void this.#toggleMic((e.target as HTMLInputElement).checked)}>${t("Microphone")}</sl-switch>
      </div>
      <p class="status">${this.#status()}</p>
      ${this.#takeLine()}
      ${this.error ? html`<p class="error">${this.error}</p>` : nothing}
      ${this.noWakeLock
        ? html`<p class="error">
            ${t("If this screen turns off, the camera stops. Keep it on while filming by turning off auto-lock or making the screen timeout longer.")}
          </p>`
        : nothing}`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-camera-view": CameraView;
  }
}
