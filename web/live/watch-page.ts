import { LitElement, css, html, nothing, type PropertyValues } from "lit";
import { customElement, property, state } from "lit/decorators.js";
import type Hls from "hls.js";
import { websiteOrigin } from "../base/site";
import { CloudError, cloudRequest, errorText } from "../cloud/index";
import { t } from "../i18n/index";
import { hlsSettings } from "./hls-settings";
import { ChatClient, chatUrl, emptyChat, type ChatState } from "./watch-chat";
import {
  captionAt,
  chatPeer,
  clampPanelWidth,
  clockText,
  liveEdgeTarget,
  nextPollDelay,
  readKey,
  shouldJump,
  statusText,
  storageKeys,
  storedPanelWidth,
  writeKey,
  type Cue,
  type WatchRecord,
} from "./watch-rules";

// The public page of a broadcast streamed through the service: the player, its captions and
// transcript, and the chat. With "?embed" it is the bare player that other sites frame.

type Panel = "none" | "transcript" | "chat";
type Door = { access: string; orgName: string | null; code: string | null };

const hlsType = "application/vnd.apple.mpegurl";

@customElement("velmora-watch-page")
export class WatchPage extends LitElement {
  @property() token = "";
  @state() private record: WatchRecord | null = null;
  @state() private missing = false;
  @state() private door: Door | null = null;
  @state() private playerError: string | null = null;
  @state() private started = false;
  @state() private needsSound = false;
  @state() private cues: Cue[] = [];
  @state() private streamTime = 0;
  @state() private captionsOn = readKey(storageKeys.captions) !== "off";
  @state() private panel: Panel = (readKey(storageKeys.panel) as Panel | null) ?? "chat";
  @state() private layout: "over" | "beside" = readKey(storageKeys.layout) === "over" ? "over" : "beside";
  @state() private panelWidth = storedPanelWidth();
  @state() private chat: ChatState = emptyChat();
  @state() private history: ChatState["messages"] | null = null;
  @state() private now = Date.now();
  @state() private doorEmail = "";
  @state() private doorCode = "";
  @state() private doorAccess = "";
  @state() private doorSent = false;
  @state() private doorError = "";
  @state() private naming = false;
  @state() private draft = "";
  readonly embed = new URLSearchParams(location.search).has("embed");
  readonly hostToken = new URLSearchParams(location.search).get("host");
  #askedPass = false;
  #poll: ReturnType<typeof setTimeout> | undefined;
  #tick: ReturnType<typeof setInterval> | undefined;
  #hls: Hls | null = null;
  #chat: ChatClient | null = null;
  #captionsLoaded = false;
  #captionsFinal = false;
  #chatName = readKey(storageKeys.chatName) ?? "";

  static override styles = css`
    :host { display: block; min-height: 100vh; background: #0d0f12; color: #eef0f3; font: 15px/1.45 system-ui, sans-serif; }
    header { padding: 12px 20px; font-weight: 600; font-size: 18px; }
    .main { display: flex; gap: 0; align-items: stretch; }
    .main.over { position: relative; }
    .stage { flex: 1; min-width: 0; padding: 0 20px; }
    .video { position: relative; background: #000; aspect-ratio: 16 / 9; width: 100%; }
    video { width: 100%; height: 100%; display: block; }
    .message { position: absolute; inset: 0; display: grid; place-content: center; text-align: center; gap: 8px; padding: 24px; }
    .message strong { font-size: 22px; }
    .caption { position: absolute; left: 50%; bottom: 8%; transform: translateX(-50%); background: rgba(0,0,0,.75); padding: 4px 10px; white-space: pre-line; text-align: center; font-size: 20px; }
    .sound { position: absolute; left: 12px; top: 12px; }
    .status { padding: 8px 0; color: #b9c0ca; }
    .tools { display: flex; gap: 8px; flex-wrap: wrap; padding: 4px 0; }
    button { font: inherit; background: #2a2f37; color: inherit; border: 1px solid #414853; border-radius: 6px; padding: 6px 12px; cursor: pointer; }
    button:hover { background: #343a44; }
    input, select { font: inherit; background: #15181d; color: inherit; border: 1px solid #414853; border-radius: 6px; padding: 6px 8px; }
    aside { border-left: 1px solid #2a2f37; display: flex; flex-direction: column; max-height: calc(100vh - 120px); background: #12151a; }
    .over aside { position: absolute; right: 0; top: 0; bottom: 0; }
    .grip { width: 6px; cursor: ew-resize; background: #2a2f37; }
    .panel { flex: 1; overflow: auto; padding: 8px 12px; }
    .line { padding: 3px 0; cursor: pointer; }
    .line.current { color: #8ec5ff; font-weight: 600; }
    .msg { padding: 3px 0; overflow-wrap: anywhere; }
    .msg .name { font-weight: 600; margin-right: 6px; }
    .badge { font-size: 11px; background: #3b5bdb; border-radius: 4px; padding: 0 4px; margin-right: 6px; }
    .compose { border-top: 1px solid #2a2f37; padding: 8px 12px; display: grid; gap: 6px; }
    .alert { color: #ffb4a8; }
    .door { max-width: 420px; margin: 60px auto; display: grid; gap: 12px; padding: 0 20px; }
    footer { padding: 16px 20px; color: #8b93a0; display: flex; gap: 16px; align-items: center; }
    a { color: #8ec5ff; }
    @media (max-width: 56rem) {
      .main, .main.over { flex-direction: column; }
      .over aside { position: static; }
      aside { width: auto !important; border-left: 0; }
      .grip { display: none; }
    }
  `;

  override connectedCallback(): void {
    super.connectedCallback();
    this.#tick = setInterval(() => (this.now = Date.now()), 1000);
    void this.#pollNow();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    clearTimeout(this.#poll);
    clearInterval(this.#tick);
    this.#hls?.destroy();
    this.#chat?.close();
  }

  get #pass(): string | null {
    return readKey(storageKeys.pass(this.token));
  }

  /** The query every viewer call carries: the stored pass (the host's token only asks for one). */
  #query(): string {
    const pass = this.#pass;
    return pass ? `?p=${encodeURIComponent(pass)}` : "";
  }

  async #pollNow(): Promise<void> {
    clearTimeout(this.#poll);
    let record: WatchRecord;
    try {
      record = await cloudRequest<WatchRecord>("GET", `/v1/watch/${this.token}${this.#query()}`);
    } catch {
      if (!this.record && !this.door) this.missing = true;
      return;
    }
    if (!record.allowed) return this.#refused(record);
    const before = this.record;
    this.record = record;
    this.door = null;
    if (!this.embed) document.title = record.title || t("Live on Velmora");
    if (record.phase !== "waiting" && (!this.#captionsLoaded || !this.#captionsFinal)) void this.#loadCaptions(record.phase === "ended");
    const wasWaiting = !before || before.phase === "waiting";
    // The player starts beside the polls, not before them: its start waits for playback, which
    // may never come (a stream that stopped loading), and the polls must go on to tell the end.
    if (record.phase !== "waiting" && wasWaiting) {
      if (this.started && record.phase === "ended") this.#reload();
      else void this.#startPlayer();
    }
    this.#followChat(record);
    this.#poll = setTimeout(() => void this.#pollNow(), nextPollDelay(record, Date.now()));
  }

  async #refused(record: WatchRecord): Promise<void> {
    writeKey(storageKeys.pass(this.token), null);
    let code: string | null = null;
    if (!this.#askedPass) {
      this.#askedPass = true;
      try {
        const answer = await cloudRequest<{ pass?: string }>("POST", `/v1/watch/${this.token}/pass`, this.hostToken ? { host: this.hostToken } : {});
        if (answer?.pass) {
          writeKey(storageKeys.pass(this.token), answer.pass);
          return this.#pollNow();
        }
      } catch (e) {
        code = e instanceof CloudError ? e.code : null;
      }
    }
    if (!this.embed) document.title = record.title || t("Live on Velmora");
    this.door = { access: record.access ?? "invited", orgName: record.orgName ?? null, code };
  }

  async #loadCaptions(final: boolean): Promise<void> {
    this.#captionsLoaded = true;
    this.#captionsFinal = final;
    try {
      const answer = await cloudRequest<{ cues: Cue[] }>("GET", `/v1/watch/${this.token}/captions${this.#query()}`);
      this.cues = answer?.cues ?? [];
    } catch (e) {
      if (!(e instanceof CloudError) || e.status !== 404) this.#captionsLoaded = false;
    }
  }

  get #video(): HTMLVideoElement | null {
    return this.renderRoot.querySelector("video");
  }

  #playlistUrl(): string {
    return `${location.origin}/v1/watch/${this.token}/playlist.m3u8${this.#query()}`;
  }

  async #startPlayer(): Promise<void> {
    this.started = true;
    await this.updateComplete;
    const video = this.#video;
    if (!video) return;
    const stopped = () => (this.playerError = t("The stream stopped. Reload the page to try again."));
    try {
      const { default: HlsPlayer } = await import("hls.js");
      if (HlsPlayer.isSupported()) {
        const hls = new HlsPlayer(hlsSettings(this.record?.rewind === true));
        this.#hls = hls;
        hls.on(HlsPlayer.Events.ERROR, (_event, data) => {
          if (data.fatal) stopped();
        });
        hls.loadSource(this.#playlistUrl());
        hls.attachMedia(video);
      } else if (video.canPlayType(hlsType)) {
        video.textTracks.addEventListener("addtrack", (event) => {
          const track = (event as TrackEvent).track;
          if (track) track.mode = "disabled";
        });
        video.addEventListener("error", stopped);
        video.src = this.#playlistUrl();
      } else {
        this.playerError = t("This browser can't play live video here. Try Chrome, Edge, Firefox or Safari.");
        return;
      }
    } catch {
      this.playerError = t("The player didn't load. Check your connection and reload the page.");
      return;
    }
    video.addEventListener("timeupdate", () => this.#onTime());
    video.addEventListener("play", () => this.#toLiveEdge());
    video.addEventListener("seeking", () => this.#toLiveEdge());
    await this.#play(video);
  }

  async #play(video: HTMLVideoElement): Promise<void> {
    try {
      await video.play();
    } catch (e) {
      if (e instanceof DOMException && e.name === "NotAllowedError") {
        video.muted = true;
        this.needsSound = true;
        await video.play().catch(() => {});
      }
    }
  }

  #reload(): void {
    this.#hls?.destroy();
    this.#hls = null;
    void this.#startPlayer();
  }

  #toLiveEdge(): void {
    const video = this.#video;
    if (!video || this.record?.rewind || this.record?.phase !== "live") return;
    const seekable = video.seekable.length ? { start: video.seekable.start(0), end: video.seekable.end(video.seekable.length - 1) } : null;
    const target = liveEdgeTarget(this.#hls?.liveSyncPosition ?? null, seekable);
    if (shouldJump(video.currentTime, target)) video.currentTime = target!;
  }

  #onTime(): void {
    const video = this.#video;
    if (!video || !this.record) return;
    const date = this.#hls?.playingDate?.getTime() ?? (video as HTMLVideoElement & { getStartDate?: () => Date }).getStartDate?.().getTime();
    const start = this.record.startAt ?? this.record.startedAt ?? null;
    if (date === undefined || Number.isNaN(date) || start === null) return;
    this.streamTime = (this.#hls ? date : date + video.currentTime * 1000) / 1000 - start / 1000;
  }

  // Chat: connected while the chat is open; after it closed, its history once.
  #followChat(record: WatchRecord): void {
    if (this.embed) return;
    const closed = record.phase === "ended" && (record.chatOpenUntil == null || record.chatOpenUntil <= Date.now());
    if (closed) {
      this.#chat?.close();
      if (this.history === null) {
        this.history = [];
        void cloudRequest<{ messages: ChatState["messages"] }>("GET", `/v1/watch/${this.token}/chat/history${this.#query()}`)
          .then((answer) => (this.history = answer?.messages ?? []))
          .catch(() => {});
      }
      return;
    }
    if (this.#chat) return;
    this.#chat = new ChatClient(
      () => chatUrl({ token: this.token, peer: chatPeer(), name: this.#chatName || null, host: this.hostToken, pass: this.#pass }),
      (chat) => (this.chat = chat),
    );
    this.#chat.connect();
  }

  #send(): void {
    const text = this.draft.trim();
    if (!text || !this.#chat) return;
    if (this.#chatName && !this.chat.you?.name) {
      writeKey(storageKeys.chatName, this.#chatName);
      this.#chat.connect();
      return;
    }
    if (this.#chat.send({ type: "say", text })) this.draft = "";
  }

  #saveName(name: string): void {
    this.#chatName = name.trim().slice(0, 40);
    writeKey(storageKeys.chatName, this.#chatName || null);
    this.naming = false;
    this.#chat?.connect();
  }

  #setPanel(panel: Panel): void {
    this.panel = this.panel === panel ? "none" : panel;
    writeKey(storageKeys.panel, this.panel);
  }

  #resize(width: number): void {
    this.panelWidth = clampPanelWidth(width, window.innerWidth);
    writeKey(storageKeys.panelWidth, String(this.panelWidth));
  }

  #drag(event: PointerEvent): void {
    const grip = event.currentTarget as HTMLElement;
    grip.setPointerCapture(event.pointerId);
    const startX = event.clientX;
    const startWidth = this.panelWidth;
    const move = (e: PointerEvent) => this.#resize(startWidth + startX - e.clientX);
    const up = () => {
      grip.removeEventListener("pointermove", move);
      grip.removeEventListener("pointerup", up);
    };
    grip.addEventListener("pointermove", move);
    grip.addEventListener("pointerup", up);
  }

  #gripKey(event: KeyboardEvent): void {
    if (event.key === "ArrowLeft") this.#resize(this.panelWidth + 24);
    else if (event.key === "ArrowRight") this.#resize(this.panelWidth - 24);
    else return;
    event.preventDefault();
  }

  async #askPass(body: Record<string, string>): Promise<void> {
    this.doorError = "";
    try {
      const answer = await cloudRequest<{ pass?: string; sent?: boolean }>("POST", `/v1/watch/${this.token}/pass`, body);
      if (answer?.sent) this.doorSent = true;
      if (answer?.pass) {
        writeKey(storageKeys.pass(this.token), answer.pass);
        await this.#pollNow();
      }
    } catch (e) {
      this.doorError =
        e instanceof CloudError && e.code === "not_invited"
          ? t("This email isn't on the list. Check that it's the address your invite was sent to.")
          : errorText(e);
    }
  }

  #signInHref(): string {
    return `/?next=${encodeURIComponent(location.pathname + location.search)}`;
  }

  protected override updated(changed: PropertyValues): void {
    if (changed.has("streamTime")) this.#scrollTranscript();
  }

  #scrollTranscript(): void {
    const list = this.renderRoot.querySelector<HTMLElement>(".transcript");
    const current = list?.querySelector<HTMLElement>(".current");
    if (!list || !current || list.matches(":hover")) return;
    list.scrollTop = current.offsetTop - list.offsetTop - list.clientHeight / 3;
  }

  override render() {
    if (this.missing)
      return html`<div class="door"><h1>${t("Nothing here")}</h1><p>${t("This stream isn't available. It may have ended, or it isn't shown on Velmora.")}</p></div>`;
    if (this.door) return this.#renderDoor(this.door);
    const record = this.record;
    if (!record) return nothing;
    const title = record.title || t("Live on Velmora");
    const hasChat = record.chat?.mode !== "off" && !this.embed;
    const hasTranscript = this.cues.length > 0 && !this.embed;
    const panel = this.panel === "chat" && hasChat ? "chat" : this.panel === "transcript" && hasTranscript ? "transcript" : this.panel === "chat" && hasTranscript ? "transcript" : "none";
    return html`
      ${this.embed ? nothing : html`<header>${title}</header>`}
      <div class="main ${this.layout}">
        <div class="stage">
          <div class="video">${this.#renderPlayer(record)}</div>
          ${this.embed ? nothing : html`<div class="status">${statusText(record, this.chat.count)}</div>`}
          <div class="tools">
            <button @click=${() => this.#toggleCaptions()}>${this.captionsOn ? t("Hide captions") : t("Show captions")}</button>
            ${hasChat ? html`<button @click=${() => this.#setPanel("chat")}>${t("Chat")}</button>` : nothing}
            ${hasTranscript ? html`<button @click=${() => this.#setPanel("transcript")}>${t("Transcript")}</button>` : nothing}
            ${this.embed || panel === "none" ? nothing : html`<button @click=${() => this.#toggleLayout()}>${this.layout === "beside" ? t("Over the video") : t("Beside the video")}</button>`}
            ${document.fullscreenEnabled ? html`<button @click=${() => void this.renderRoot.querySelector(".video")?.requestFullscreen()}>${t("Full screen")}</button>` : nothing}
          </div>
        </div>
        ${panel === "none" ? nothing : html`
          <div class="grip" role="separator" aria-orientation="vertical" tabindex="0" aria-label=${t("Panel width")}
            @pointerdown=${(e: PointerEvent) => this.#drag(e)} @keydown=${(e: KeyboardEvent) => this.#gripKey(e)}></div>
          <aside style="width: ${this.panelWidth}px">${panel === "chat" ? this.#renderChat(record) : this.#renderTranscript(record)}</aside>`}
      </div>
      ${this.#renderFooter()}
    `;
  }

  #toggleCaptions(): void {
    this.captionsOn = !this.captionsOn;
    writeKey(storageKeys.captions, this.captionsOn ? "on" : "off");
  }

  #toggleLayout(): void {
    this.layout = this.layout === "beside" ? "over" : "beside";
    writeKey(storageKeys.layout, this.layout);
  }

  #renderPlayer(record: WatchRecord) {
    const waiting = record.phase === "waiting";
    const caption = this.captionsOn && this.started && !waiting ? captionAt(this.cues, this.streamTime) : "";
    let cover: unknown = nothing;
    if (this.playerError) cover = html`<div class="message"><span>${this.playerError}</span></div>`;
    else if (waiting) {
      const startAt = record.startAt ?? null;
      const left = startAt !== null ? (startAt - this.now) / 1000 : 0;
      cover = html`<div class="message"><strong>${left > 0 ? t("Starts in {countdown}", [clockText(left)]) : t("Starting soon")}</strong>
        ${startAt !== null ? html`<span>${new Date(startAt).toLocaleString()}</span>` : nothing}</div>`;
    } else if (record.phase === "ended" && !record.hasPieces)
      cover = html`<div class="message"><strong>${t("No replay")}</strong><span>${t("Velmora didn't receive any of this stream.")}</span></div>`;
    else if (!this.started)
      cover = html`<div class="message"><strong>${record.phase === "ended" ? t("Watch the replay") : t("Watch live")}</strong></div>`;
    return html`<video playsinline controls aria-label=${record.title || t("Live on Velmora")}></video>
      ${cover}
      ${caption ? html`<div class="caption">${caption}</div>` : nothing}
      ${this.needsSound ? html`<button class="sound" @click=${() => this.#unmute()}>${t("Turn on sound")}</button>` : nothing}`;
  }

  #unmute(): void {
    const video = this.#video;
    if (video) video.muted = false;
    this.needsSound = false;
  }

  #renderTranscript(record: WatchRecord) {
    const live = record.phase === "live";
    const cues = live ? this.cues.filter((c) => c.start <= this.streamTime) : this.cues;
    const seekable = !(live && !record.rewind);
    return html`<div class="panel transcript">
      ${cues.length === 0 ? html`<p>${t("Nothing said yet.")}</p>` : cues.map((cue) => html`
        <div class="line ${cue.start <= this.streamTime && this.streamTime < cue.end ? "current" : ""}"
          @click=${() => seekable && this.#seekTo(cue.start + 0.05)}>
          <span>${clockText(cue.start)}</span> ${cue.text}
        </div>`)}
    </div>`;
  }

  #seekTo(streamSeconds: number): void {
    const video = this.#video;
    if (!video) return;
    video.currentTime = Math.max(0, video.currentTime + streamSeconds - this.streamTime);
  }

  #renderChat(record: WatchRecord) {
    const chat = this.chat;
    const you = chat.you;
    const closed = this.history !== null;
    const messages = closed ? this.history! : chat.messages;
    const ended = record.phase === "ended";
    return html`<div class="panel chat" aria-live="polite">
        ${closed ? html`<p>${t("The chat closed when the stream ended.")}</p>` : nothing}
        ${!closed && ended && record.chatOpenUntil ? html`<p>${t("The stream has ended. The chat closes at {closesAt}.", [new Date(record.chatOpenUntil).toLocaleTimeString()])}</p>` : nothing}
        ${messages.filter((m) => !chat.muted.includes(m.peer) || you?.host).map((m) => html`
          <div class="msg">${m.host ? html`<span class="badge">${t("Host")}</span>` : nothing}<span class="name">${m.name}</span>${m.text}
            ${you?.host && !m.host && !closed ? html` <button @click=${() => this.#chat?.send({ type: "delete", id: m.id })}>${t("Delete")}</button>
              <button @click=${() => this.#chat?.send({ type: "mute", peer: m.peer })}>${t("Mute")}</button>` : nothing}
          </div>`)}
      </div>
      ${closed ? nothing : html`<div class="compose">${this.#renderCompose(chat)}</div>`}`;
  }

  #renderCompose(chat: ChatState) {
    const you = chat.you;
    const refused = chat.refused ? html`<div class="alert" role="alert">${chat.refused}</div>` : nothing;
    const hostTools = you?.host
      ? html`<label>${t("Who can chat")}
            <select @change=${(e: Event) => this.#chat?.send({ type: "settings", mode: (e.target as HTMLSelectElement).value })}>
              <option value="anyone" ?selected=${chat.settings.mode === "anyone"}>${t("Anyone who gives a name")}</option>
              <option value="signed-in" ?selected=${chat.settings.mode === "signed-in"}>${t("Signed-in viewers")}</option>
              <option value="off" ?selected=${chat.settings.mode === "off"}>${t("No one (chat off)")}</option>
            </select></label>
          <label>${t("Slow mode (seconds)")}
            <input type="number" min="0" max="600" .value=${String(chat.settings.slow)}
              @change=${(e: Event) => this.#chat?.send({ type: "settings", slow: Math.max(0, Math.min(600, Math.round(Number((e.target as HTMLInputElement).value) || 0))) })} /></label>`
      : nothing;
    if (chat.settings.mode === "signed-in" && you && !you.verified && !you.host)
      return html`${refused}<p>${t("Signed-in viewers chat here.")}</p><a href=${this.#signInHref()}>${t("Sign in to chat")}</a>`;
    if (this.naming || (you && !you.name && !this.#chatName))
      return html`${refused}${this.naming ? nothing : html`<p>${t("Choose a name to chat")}</p>`}
        <label>${t("Your name")} <input maxlength="40" .value=${this.#chatName} @keydown=${(e: KeyboardEvent) => e.key === "Enter" && this.#saveName((e.target as HTMLInputElement).value)} /></label>
        <small>${t("Shown beside each message in the chat.")}</small>
        <button @click=${(e: Event) => this.#saveName(((e.target as HTMLElement).parentElement?.querySelector("input") as HTMLInputElement).value)}>${t("Save")}</button>
        ${you?.verified ? nothing : html`<a href=${this.#signInHref()}>${t("Sign in")}</a>`}`;
    return html`${refused}
      <input maxlength="500" aria-label=${t("Message")} .value=${this.draft}
        @input=${(e: Event) => (this.draft = (e.target as HTMLInputElement).value)}
        @keydown=${(e: KeyboardEvent) => e.key === "Enter" && this.#send()} />
      <button @click=${() => this.#send()}>${t("Send")}</button>
      ${you?.name && !you.verified && !you.host ? html`<small>${t("Chatting as {chat.you.name}.", [you.name])} <button @click=${() => (this.naming = true)}>${t("Change the name")}</button></small>` : nothing}
      ${chat.settings.slow > 0 ? html`<small>${t("Slow mode: one message every {chat.settings.slow} seconds.", [chat.settings.slow])}</small>` : nothing}
      ${hostTools}`;
  }

  #renderDoor(door: Door) {
    const title = this.record?.title || t("Live on Velmora");
    let body: unknown;
    if (door.access === "signed-in")
      body = html`<p>${t("This stream is for signed-in Velmora accounts.")}</p><a href=${this.#signInHref()}>${t("Sign in to watch")}</a>`;
    else if (door.access === "org")
      body = html`<p>${door.orgName ? t("This stream is for the members of {door.orgName}.", [door.orgName]) : t("This stream is for the members of an organization.")}</p>
        ${door.code === "not_member"
          ? html`<p>${t("The account you're signed in with isn't a member. Ask the organization's admins for an invite.")}</p>`
          : html`<a href=${this.#signInHref()}>${t("Sign in to watch")}</a>`}`;
    else
      body = html`<p>${t("This stream is for invited viewers.")}</p>
        <label>${t("The email your invite was sent to")}
          <input type="email" .value=${this.doorEmail} @input=${(e: Event) => (this.doorEmail = (e.target as HTMLInputElement).value)} /></label>
        ${this.doorSent
          ? html`<label>${t("The code from the email")}
              <input inputmode="numeric" maxlength="6" .value=${this.doorCode} @input=${(e: Event) => (this.doorCode = (e.target as HTMLInputElement).value)} /></label>
              <button @click=${() => void this.#askPass({ email: this.doorEmail, code: this.doorCode })}>${t("Watch")}</button>`
          : html`<button @click=${() => void this.#askPass({ email: this.doorEmail })}>${t("Email a code")}</button>`}
        <label>${t("Or an access code")}
          <input .value=${this.doorAccess} @input=${(e: Event) => (this.doorAccess = (e.target as HTMLInputElement).value)} /></label>
        <button @click=${() => void this.#askPass({ accessCode: this.doorAccess })}>${t("Watch")}</button>
        ${this.doorError ? html`<p class="alert" role="alert">${this.doorError}</p>` : nothing}`;
    return html`<div class="door"><h1>${title}</h1>${body}</div>${this.#renderFooter()}`;
  }

  #renderFooter() {
    if (this.embed) return html`<footer><span>${t("Made with Velmora")}</span></footer>`;
    return html`<footer>
      <span>${t("Streamed with")} <a href=${websiteOrigin + "/"} target="_blank" rel="noopener">Velmora</a></span>
      <a href=${websiteOrigin + "/feedback?about=stream"} target="_blank" rel="noopener">${t("Report this")}</a>
    </footer>`;
  }
}

/** Mounts the watch page of broadcast `token` in `target`. */
export function start(target: Element, token: string): void {
  const page = document.createElement("velmora-watch-page") as WatchPage;
  page.token = token;
  target.replaceChildren(page);
}
