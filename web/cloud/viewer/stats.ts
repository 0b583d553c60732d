import { startView, updateView } from "./api";
import { WatchedTime } from "./rules";

// Anonymous viewing statistics of one visit: nothing goes out before the first
// playing moment; then a start record, an update every 30 seconds when
// something changed, and a last one as the page is left.

export interface StartRecord {
  revision: number | undefined;
  kind: "video" | "project";
  source: "embed" | "link" | "library";
  site: string | null;
  device: string;
  duration?: number;
  /** For projects that keep answers: who is watching. */
  viewerId?: string;
  name?: string;
}

export class ViewingReporter {
  private readonly watched = new WatchedTime();
  private readonly steps: string[] = [];
  private id: string | undefined;
  private started = false;
  private lastSent = "";
  private timer: ReturnType<typeof setInterval> | undefined;
  private readonly leave = () => this.flush(true);
  private readonly hidden = () => {
    if (document.visibilityState === "hidden") this.flush(true);
  };

  constructor(
    private readonly token: string,
    private readonly startRecord: () => StartRecord,
  ) {
    addEventListener("pagehide", this.leave);
    document.addEventListener("visibilitychange", this.hidden);
  }

  position(at: number): void {
    if (!Number.isFinite(at) || at < 0) return;
    this.watched.position(at);
    if (this.started) return;
    this.started = true;
    startView(this.token, { ...this.startRecord() })
      .then((answer) => {
        if (!answer || typeof answer.id !== "string") return;
        this.id = answer.id;
        this.timer ??= setInterval(() => this.flush(), 30_000);
      })
      .catch(() => {});
  }

  /** A project step the viewer reached. */
  step(id: string): void {
    if (!this.steps.includes(id)) this.steps.push(id);
  }

  /** A pause or a seek: the next position doesn't continue from the last. */
  forget(): void {
    this.watched.forget();
  }

  end(): void {
    this.watched.end();
    this.flush();
  }

  flush(keepalive = false): void {
    if (this.id === undefined) return;
    const update = this.steps.length ? { ...this.watched.update(), steps: [...this.steps] } : this.watched.update();
    const text = JSON.stringify(update);
    if (text === this.lastSent) return;
    this.lastSent = text;
    updateView(this.token, this.id, update, { keepalive }).catch(() => {});
  }

  close(): void {
    this.flush();
    clearInterval(this.timer);
    this.timer = undefined;
    removeEventListener("pagehide", this.leave);
    document.removeEventListener("visibilitychange", this.hidden);
  }
}
