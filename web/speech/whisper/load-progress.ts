// Adds up the download notices of a model's files into one (loaded, total) report, from the first
// file that really comes over the network: the library sends its "download" notice for files read
// from the browser's cache too, so the loader says which files it fetched.

export interface LoadNotice {
  status: string;
  file?: string;
  loaded?: number;
  total?: number;
}

export class LoadProgress {
  #files = new Map<string, { loaded: number; total: number }>();
  #downloading = false;

  constructor(
    private readonly bytes: number,
    private readonly report: (loaded: number, total: number) => void,
    private readonly fetched: (file: string) => boolean = () => true,
  ) {}

  notice(info: LoadNotice): void {
    if (!info.file || !this.fetched(info.file)) return;
    if (info.status === "download") this.#downloading = true;
    if (!this.#downloading) return;
    const entry = this.#files.get(info.file) ?? { loaded: 0, total: 0 };
    if (info.status === "progress") {
      entry.loaded = info.loaded ?? entry.loaded;
      entry.total = info.total ?? entry.total;
    } else if (info.status === "done") {
      entry.loaded = Math.max(entry.loaded, entry.total);
    }
    this.#files.set(info.file, entry);
    if (info.status !== "progress" && info.status !== "done") return;
    let loaded = 0;
    let total = 0;
    for (const file of this.#files.values()) {
      loaded += file.loaded;
      total += file.total;
    }
    this.report(loaded, Math.max(total, this.bytes));
  }
}
