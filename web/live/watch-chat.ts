// The watch page's chat over its WebSocket: what the server says becomes the chat state; the page
// sends messages and, as the host, its tools. The server enforces every rule; this only shows them.
import { appendMessage, type ChatMessage, type ChatMode } from "./watch-rules";

export interface ChatState {
  open: boolean;
  you: { peer: string; name: string | null; host: boolean; verified: boolean } | null;
  settings: { mode: ChatMode; slow: number };
  messages: ChatMessage[];
  count: number | null;
  refused: string | null;
  muted: string[];
}

export const emptyChat = (): ChatState => ({
  open: false,
  you: null,
  settings: { mode: "anyone", slow: 0 },
  messages: [],
  count: null,
  refused: null,
  muted: [],
});

/** Applies one server message to the chat state; unreadable ones and unknown types change nothing. */
export function applyChatMessage(state: ChatState, data: string): ChatState {
  let m: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(data);
    if (!parsed || typeof parsed !== "object") return state;
    m = parsed as Record<string, unknown>;
  } catch {
    return state;
  }
  switch (m["type"]) {
    case "settings":
      return { ...state, settings: { mode: (m["mode"] as ChatMode) ?? state.settings.mode, slow: Number(m["slow"] ?? 0) } };
    case "history":
      return { ...state, messages: Array.isArray(m["messages"]) ? (m["messages"] as ChatMessage[]).slice(-200) : [] };
    case "you":
      return {
        ...state,
        you: { peer: String(m["peer"] ?? ""), name: typeof m["name"] === "string" ? m["name"] : null, host: m["host"] === true, verified: m["verified"] === true },
      };
    case "msg": {
      const { type: _type, ...message } = m;
      return { ...state, messages: appendMessage(state.messages, message as unknown as ChatMessage), refused: null };
    }
    case "deleted":
      return { ...state, messages: state.messages.filter((x) => x.id !== m["id"]) };
    case "count":
      return { ...state, count: Number(m["n"] ?? 0) };
    case "refused":
      return { ...state, refused: String(m["reason"] ?? "") };
    case "muted":
      return state.muted.includes(String(m["peer"])) ? state : { ...state, muted: [...state.muted, String(m["peer"])] };
    default:
      return state;
  }
}

export interface ChatAddress {
  token: string;
  peer: string;
  name: string | null;
  host: string | null;
  pass: string | null;
}

/** The chat socket's address on this page's own service. */
export function chatUrl(address: ChatAddress, page: Location = location): string {
  const query = new URLSearchParams({ peer: address.peer });
  if (address.name) query.set("name", address.name);
  if (address.host) query.set("host", address.host);
  if (address.pass) query.set("p", address.pass);
  const scheme = page.protocol === "http:" ? "ws" : "wss";
  return `${scheme}://${page.host}/v1/watch/${address.token}/chat?${query.toString()}`;
}

export class ChatClient {
  state: ChatState = emptyChat();
  #socket: WebSocket | null = null;
  #retry: ReturnType<typeof setTimeout> | undefined;
  #closed = false;

  constructor(
    private readonly address: () => string,
    private readonly changed: (state: ChatState) => void,
  ) {}

  connect(): void {
    if (this.#closed) return;
    clearTimeout(this.#retry);
    this.#socket?.close();
    const socket = new WebSocket(this.address());
    this.#socket = socket;
    socket.onopen = () => this.#set({ ...this.state, open: true });
    socket.onmessage = (event) => this.#set(applyChatMessage(this.state, String(event.data)));
    socket.onclose = () => {
      if (this.#socket !== socket) return;
      this.#socket = null;
      this.#set({ ...this.state, open: false });
      if (!this.#closed) this.#retry = setTimeout(() => this.connect(), 5000);
    };
  }

  /** Ends the socket for good (the chat closed, or the page went away). */
  close(): void {
    this.#closed = true;
    clearTimeout(this.#retry);
    const socket = this.#socket;
    this.#socket = null;
    socket?.close();
    this.#set({ ...this.state, open: false });
  }

  send(message: Record<string, unknown>): boolean {
    if (!this.#socket || this.#socket.readyState !== WebSocket.OPEN) return false;
    this.#socket.send(JSON.stringify(message));
    return true;
  }

  #set(state: ChatState): void {
    this.state = state;
    this.changed(state);
  }
}
