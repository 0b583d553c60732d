import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/switch/switch.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import { cloudOrigin } from "../base/origin";
import { cloudRequest } from "../cloud/request";
import { isDesktopApp } from "../base/platform";
import { effect } from "../base/reactive";
import { showWhenDrawn } from "../base/show-window";
import { t } from "../i18n/index";
import { scriptBlocks } from "../speech/script/stored";
import { scriptWords } from "../speech/follow/words";
import "../speech/prompter/script-view";
import "./relay/camera-view";
import type { IceAnswer } from "./relay/ice-cache";
import { TakeRecorder } from "./relay/take-recorder";
import { VoiceHere } from "./relay/voice-here";
import { recorderKit } from "../library/recorder/media-recorder";
import { ConnectionLog, sessionSlot } from "./relay/connection-log";
import { GuestSession } from "./relay/guest-session";
import { ownDeviceKind, randomId, type Ask, type Role } from "./relay/messages";
import { socketStateText } from "./relay/relay-socket";
import { environmentLines, watchPage } from "./relay/watchers";

// The page a phone, tablet or computer opens to join a multi-device session: pick a role, then
// control the prompter, show the script, or (where the host takes camera video) film.

const roleCards: { role: Role; title: string; text: string }[] = [
  { role: "remote", title: "Remote", text: "Start, stop and control the prompter from this device." },
  { role: "prompter", title: "Prompter", text: "Show the script on this device, for the person reading it." },
  { role: "camera", title: "Camera", text: "Film with this device's camera. The other device records the video." },
];

/** The socket address of a room on the cloud these pages use. */
export function roomSocketUrl(room: string, origin = cloudOrigin()): string {
  const url = new URL(origin);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  return `${url.origin}/v1/relay/${room}`;
}

@customElement("velmora-join-page")
export class JoinPage extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      min-height: 100vh;
      box-sizing: border-box;
      padding: 1rem;
      gap: 1rem;
      background: #111;
      color: #eee;
      font-family: system-ui, sans-serif;
    }
    header {
      display: flex;
      align-items: center;
      gap: 0.75rem;
      flex-wrap: wrap;
    }
    h1 {
      font-size: 1.25rem;
      margin: 0;
      flex: 1;
    }
    .notice {
      color: #f3c969;
    }
    .cards {
      display: grid;
      grid-template-columns: repeat(auto-fit, minmax(14rem, 1fr));
      gap: 0.75rem;
    }
    .card {
      text-align: start;
      padding: 1rem;
      border-radius: 0.75rem;
      border: 1px solid #444;
      background: #1d1d1d;
      color: inherit;
      font: inherit;
      cursor: pointer;
    }
    .card[disabled] {
      opacity: 0.55;
      cursor: not-allowed;
    }
    .card strong {
      display: block;
      font-size: 1.1rem;
      margin-block-end: 0.35rem;
    }
    .remote {
      display: grid;
      grid-template-columns: repeat(2, minmax(8rem, 1fr));
      gap: 0.75rem;
      max-width: 32rem;
    }
    .remote sl-button {
      --sl-input-height-medium: 3.5rem;
    }
    .prompter {
      flex: 1;
      display: flex;
      flex-direction: column;
      min-height: 60vh;
      gap: 0.5rem;
    }
    velmora-script-view {
      flex: 1;
      min-height: 50vh;
    }
    .row {
      display: flex;
      gap: 0.5rem;
      flex-wrap: wrap;
      align-items: center;
    }
    [hidden] {
      display: none !important;
    }
    .ended {
      margin: auto;
      text-align: center;
    }
    pre {
      white-space: pre-wrap;
      max-height: 50vh;
      overflow: auto;
      font-size: 0.75rem;
    }
  `;

  @property() room = "";
  @property({ attribute: false }) back: (() => void) | null = null;
  @state() private localScale: number | null = null;
  @state() private localMirror: boolean | null = null;
  @state() private detailsOpen = false;
  @state() private copied = "";
  @state() private roleRefused = false;
  @state() private noWakeLock = false;
  #wakeLock: { release(): Promise<void> } | null = null;
  #session: GuestSession | null = null;
  #voice: VoiceHere | null = null;
  #log: ConnectionLog | null = null;
  #stops: (() => void)[] = [];

  override connectedCallback(): void {
    super.connectedCallback();
    document.title = t("Join a Velmora session");
    const log = new ConnectionLog(sessionSlot(`velmora.session-log.${this.room}`));
    for (const line of environmentLines()) log.note(line);
    this.#log = log;
    const room = this.room;
    const canRecord = typeof MediaRecorder !== "undefined" || typeof VideoEncoder !== "undefined";
    const session = new GuestSession({
      room,
      id: randomId(),
      kind: ownDeviceKind(),
      url: roomSocketUrl(room),
      log,
      ice: () => cloudRequest<IceAnswer>("POST", `/v1/relay/${room}/ice`),
      makePeer: typeof RTCPeerConnection === "function" ? (servers) => new RTCPeerConnection({ iceServers: servers }) : undefined,
      takes: canRecord ? new TakeRecorder(() => recorderKit(), log) : undefined,
      kit: canRecord ? () => recorderKit() : undefined,
    });
    this.#session = session;
    const voice = new VoiceHere((word) => session.report(word));
    this.#voice = voice;
    this.#stops.push(() => voice.dispose());
    this.#stops.push(
      effect(() => {
        const view = session.view;
        const state = view.state;
        const model = view.script && view.role === "prompter" && !view.choosing ? this.#model(view.script.text, `${view.script.info.title}.${view.script.info.format}`) : null;
        voice.update(model, state?.position ?? -1, state?.mode === "voice" && state.playing && !view.ended);
        void JSON.stringify(voice.view);
        this.requestUpdate();
      }),
    );
    this.#stops.push(watchPage(log));
    this.#stops.push(effect(() => {
      // Redraw on every change of the session's view.
      void JSON.stringify(session.view);
      this.requestUpdate();
    }));
    const onKey = (event: KeyboardEvent) => this.#onKey(event);
    document.addEventListener("keydown", onKey);
    this.#stops.push(() => document.removeEventListener("keydown", onKey));
    const onVisible = () => document.visibilityState === "visible" && void this.#keepAwake();
    const onTap = () => void this.#keepAwake();
    document.addEventListener("visibilitychange", onVisible);
    document.addEventListener("pointerdown", onTap);
    this.#stops.push(() => {
      document.removeEventListener("visibilitychange", onVisible);
      document.removeEventListener("pointerdown", onTap);
      void this.#wakeLock?.release().catch(() => undefined);
      this.#wakeLock = null;
    });
    const onHide = () => session.leave();
    window.addEventListener("pagehide", onHide);
    this.#stops.push(() => window.removeEventListener("pagehide", onHide));
    session.join();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    for (const stop of this.#stops) stop();
    this.#stops = [];
    this.#session?.leave();
  }

  #ask(ask: Ask): void {
    this.#session?.ask(ask);
  }

  #onKey(event: KeyboardEvent): void {
    const view = this.#session?.view;
    if (!view || view.choosing || view.role !== "remote" || view.ended) return;
    if (event.target instanceof HTMLInputElement || event.target instanceof HTMLTextAreaElement) return;
    if (event.key === "PageUp" || event.key === "PageDown") {
      event.preventDefault();
      this.#ask({ do: "line", by: event.key === "PageUp" ? -1 : 1 });
    } else if (["b", "B", ".", " "].includes(event.key) && !(event.target instanceof HTMLElement && event.target.closest("sl-button, button"))) {
      event.preventDefault();
      this.#ask({ do: view.state?.playing ? "stop" : "start" });
    }
  }

  #notice(): string {
    const view = this.#session!.view;
    if (view.otherVersion)
      return t("This device and the one that started the session have different versions of Velmora. Reload this page, and update Velmora on the other device.");
    if (view.hostQuiet) return t("The device that started the session isn't answering. Is Velmora still open on it?");
    if (view.state && !view.state.prompter && view.role !== "camera")
      return t("The prompter is closed on the device that started the session. This continues when the prompter is open there again.");
    if (view.connection === "open" && !view.state) return t("Waiting for the device that started the session…");
    if (view.connection !== "open") return t(socketStateText[view.connection]);
    return "";
  }

  #cards() {
    const view = this.#session!.view;
    const camerasTaken = !!view.state && (view.state.cameras || view.state.relays);
    return html`<section>
      <h2>${view.choosing ? t("Join the session") : t("Change role")}</h2>
      <p>${t("What should this device be?")} ${t("No account needed.")}</p>
      <div class="cards">
        ${roleCards.map(({ role, title, text }) => {
          const disabled = role === "camera" && !camerasTaken;
          return html`<button class="card" data-role=${role} ?disabled=${disabled} @click=${() => this.#pick(role)}>
            <strong>${t(title)}</strong>
            ${disabled ? t("The other device can't receive camera video.") : t(text)}
          </button>`;
        })}
      </div>
    </section>`;
  }

  #pick(role: Role): void {
    const session = this.#session;
    if (!session) return;
    if (session.recorded && role !== "camera") {
      this.roleRefused = true;
      return;
    }
    this.roleRefused = false;
    if (!session.setRole(role)) session.view.choosing = false;
    void this.#keepAwake();
    this.requestUpdate();
  }

  /** Keeps the screen on once a role is picked, asking again whenever the lock was let go. */
  async #keepAwake(): Promise<void> {
    if (this.#session?.view.choosing !== false || (this.#wakeLock && !(this.#wakeLock as { released?: boolean }).released)) return;
    const wake = (navigator as Navigator & { wakeLock?: { request(type: "screen"): Promise<{ release(): Promise<void> }> } }).wakeLock;
    if (!wake) {
      this.noWakeLock = true;
      return;
    }
    try {
      this.#wakeLock = await wake.request("screen");
      this.noWakeLock = false;
    } catch {
      this.noWakeLock = true;
    }
  }

  #remote() {
    const state = this.#session!.view.state;
    const line = !state?.script
      ? t("No script is open on the other device.")
      : !state.playing
        ? t("Stopped")
        : state.mode === "voice"
          ? t("Following the reader's voice")
          : t("Scrolling at {wpm} words a minute", [String(state.wpm)]);
    const playing = state?.playing ?? false;
    return html`<p class="state-line">${line}</p>
      <div class="remote">
        <sl-button variant="primary" class="toggle" @click=${() => this.#ask({ do: playing ? "stop" : "start" })}>${playing ? t("Stop") : t("Start")}</sl-button>
        <span></span>
        <sl-button @click=${() => this.#ask({ do: "speed", by: 1 })}>${t("Faster")}</sl-button>
        <sl-button @click=${() => this.#ask({ do: "speed", by: -1 })}>${t("Slower")}</sl-button>
        <sl-button @click=${() => this.#ask({ do: "line", by: -1 })}>${t("Back a line")}</sl-button>
        <sl-button @click=${() => this.#ask({ do: "line", by: 1 })}>${t("Forward a line")}</sl-button>
        <sl-button @click=${() => this.#ask({ do: "size", by: 1 })}>${t("Bigger text")}</sl-button>
        <sl-button @click=${() => this.#ask({ do: "size", by: -1 })}>${t("Smaller text")}</sl-button>
      </div>`;
  }

  #prompter() {
    const view = this.#session!.view;
    const state = view.state;
    if (!view.script || !state?.script) return html`<p>${t("Getting the script…")}</p>`;
    const model = this.#model(view.script.text, `${view.script.info.title}.${view.script.info.format}`);
    const scale = this.localScale ?? state.textScale;
    const mirror = this.localMirror ?? state.mirror;
    const local = this.localScale !== null || this.localMirror !== null;
    const voice = this.#voice!.view;
    return html`<div class="prompter">
      <div class="row">
        <sl-button size="small" @click=${() => (this.localScale = Math.min(4, Math.round((scale + 0.1) * 10) / 10))}>${t("Bigger text")}</sl-button>
        <sl-button size="small" @click=${() => (this.localScale = Math.max(0.5, Math.round((scale - 0.1) * 10) / 10))}>${t("Smaller text")}</sl-button>
        <sl-button size="small" @click=${() => (this.localMirror = !mirror)}>${t("Mirror")}</sl-button>
        ${local
          ? html`<span>${t("Changes here only apply to this screen.")}</span>
              <sl-button size="small" @click=${() => ((this.localScale = null), (this.localMirror = null))}>${t("Match the other device")}</sl-button>`
          : nothing}
        <sl-switch size="small" class="voice-here" ?checked=${voice.on} @sl-change=${(e: Event) => this.#voice?.setOn((e.target as HTMLInputElement).checked)}
          >${t("Follow my voice here")}</sl-switch
        >
      </div>
      ${voice.on && voice.problem ? html`<p class="notice">${voice.problem}</p>` : nothing}
      <velmora-script-view
        .script=${model}
        .position=${voice.position ?? state.position}
        .textScale=${scale}
        .font=${state.font}
        .mirror=${mirror}
        label=${view.script.info.title}
      ></velmora-script-view>
    </div>`;
  }

  #modelFor: { text: string; model: ReturnType<typeof scriptWords> } | null = null;
  #model(text: string, name: string) {
    if (this.#modelFor?.text !== text) this.#modelFor = { text, model: scriptWords(scriptBlocks(text, name)) };
    return this.#modelFor.model;
  }

  async #copyDetails(): Promise<void> {
    try {
      await navigator.clipboard.writeText(this.#details());
      this.copied = t("Copied");
    } catch {
      this.copied = t("Couldn't copy");
    }
    setTimeout(() => (this.copied = ""), 3000);
  }

  #details(): string {
    return ["Velmora: connection details, a joined device", "", ...(this.#log?.lines ?? [])].join("\n");
  }

  #leave = () => {
    this.#session?.leave();
    this.back?.();
  };

  override render() {
    const session = this.#session;
    if (!session) return nothing;
    const view = session.view;
    if (view.ended) {
      return html`<div class="ended">
        <h1>${t("The session has ended")}</h1>
        <p>${t("To join another session, open its link or scan its QR code.")}</p>
        ${this.back ? html`<sl-button @click=${() => this.back?.()}>${t("Back to Velmora")}</sl-button>` : nothing}
      </div>`;
    }
    const notice = this.#notice();
    return html`<header>
        <h1>${t("Join a Velmora session")}</h1>
        ${!view.choosing ? html`<sl-button size="small" class="change-role" @click=${() => ((view.choosing = true), this.requestUpdate())}>${t("Change role")}</sl-button>` : nothing}
        <sl-button size="small" @click=${() => (this.detailsOpen = true)}>${t("Connection details")}</sl-button>
        ${this.back ? html`<sl-button size="small" @click=${this.#leave}>${t("Leave")}</sl-button>` : nothing}
      </header>
      ${notice ? html`<p class="notice">${notice}</p>` : nothing}
      ${this.roleRefused && view.choosing
        ? html`<p class="notice">${t("The other device is recording this camera. To change role, stop recording there first.")}</p>`
        : nothing}
      ${view.choosing ? this.#cards() : view.role === "remote" ? this.#remote() : view.role === "prompter" ? this.#prompter() : nothing}
      ${view.role === "camera"
        ? // Kept while the roles are shown again, so the picture goes on until another role is picked.
          html`<velmora-camera-view .session=${session} ?hidden=${view.choosing} ?noWakeLock=${this.noWakeLock}></velmora-camera-view>`
        : nothing}
      <sl-dialog label=${t("Connection details")} ?open=${this.detailsOpen} @sl-after-hide=${() => (this.detailsOpen = false)}>
        <pre>${this.detailsOpen ? this.#details() : ""}</pre>
        <sl-button slot="footer" @click=${() => void this.#copyDetails()}>${this.copied || t("Copy")}</sl-button>
        <sl-button slot="footer" variant="primary" @click=${() => (this.detailsOpen = false)}>${t("Close")}</sl-button>
      </sl-dialog>`;
  }
}

/** Mounts the join page; `back` (inside the app) returns to the app's root. */
export function start(target: Element, room: string, back: (() => void) | null): void {
  document.documentElement.classList.add("sl-theme-dark");
  const meta = document.createElement("meta");
  meta.name = "robots";
  meta.content = "noindex, nofollow";
  document.head.append(meta);
  const page = document.createElement("velmora-join-page");
  page.room = room;
  page.back = back;
  target.replaceChildren(page);
  if (isDesktopApp()) void showWhenDrawn();
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-join-page": JoinPage;
  }
}
