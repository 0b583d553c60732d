// Answers a viewer gives on a project link, sent one at a time and kept in web storage until the
// service has them, so a reload or a dropped connection loses none. Failures the service might
// get over (no answer, timeouts, too many requests, server errors) are retried after 1 s,
// doubling to a minute; any other refusal drops that answer.
import { CloudError } from "../errors";
import { cloudRequest } from "../request";
import { passQuery } from "../share/passes";

export const MAX_QUEUED = 200;

export interface QueuedAnswer {
  viewerId: string;
  revision: number;
  stepId: string;
  value: Record<string, unknown>;
}

const idPattern = /^[0-9a-f]{32}$/;

/** A new random id of 32 lower-case hex characters. */
export function randomHexId(): string {
  return [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, "0")).join("");
}

/** This browser's viewer id, made (or remade when damaged) on first use. */
export function viewerId(storage: Storage = localStorage): string {
  const kept = storage.getItem("viewer.id");
  if (kept && idPattern.test(kept)) return kept;
  const id = randomHexId();
  storage.setItem("viewer.id", id);
  return id;
}

export function retried(error: unknown): boolean {
  if (!(error instanceof CloudError)) return true;
  const s = error.status;
  return s === 0 || s === 408 || s === 429 || s >= 500;
}

export class AnswerQueue {
  private readonly key: string;
  private sending = false;
  private wait = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private closed = false;

  constructor(
    private readonly token: string,
    private readonly storage: Storage = localStorage,
    private readonly post: (token: string, answer: QueuedAnswer) => Promise<unknown> = (token, answer) =>
      cloudRequest("POST", `/v1/links/${encodeURIComponent(token)}/answers${passQuery(token)}`, answer),
  ) {
    this.key = "viewer.answers." + token;
  }

  get pending(): QueuedAnswer[] {
    try {
      const list: unknown = JSON.parse(this.storage.getItem(this.key) ?? "[]");
      return Array.isArray(list) ? (list as QueuedAnswer[]) : [];
    } catch {
      return [];
    }
  }

  private keep(list: QueuedAnswer[]) {
    if (list.length) this.storage.setItem(this.key, JSON.stringify(list.slice(-MAX_QUEUED)));
    else this.storage.removeItem(this.key);
  }

  add(answer: QueuedAnswer): void {
    this.keep([...this.pending, answer]);
    // A new answer doesn't cut a running wait short.
    if (this.timer === undefined) void this.send();
  }

  /** Sends what a previous visit left. */
  resume(): void {
    if (this.timer === undefined) void this.send();
  }

  close(): void {
    this.closed = true;
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  private async send(): Promise<void> {
    if (this.sending || this.closed) return;
    this.sending = true;
    try {
      for (;;) {
        const next = this.pending[0];
        if (!next || this.closed) return;
        try {
          await this.post(this.token, next);
          this.wait = 0;
        } catch (error) {
          if (retried(error)) {
            this.wait = this.wait ? Math.min(60_000, this.wait * 2) : 1000;
            this.timer = setTimeout(() => {
              this.timer = undefined;
              void this.send();
            }, this.wait);
            return;
          }
        }
        // Sent, or refused for good: either way it leaves the queue.
        const list = this.pending;
        if (JSON.stringify(list[0]) === JSON.stringify(next)) list.shift();
        this.keep(list);
      }
    } finally {
      this.sending = false;
    }
  }
}
