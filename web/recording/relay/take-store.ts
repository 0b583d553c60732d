// A camera's own take kept in IndexedDB as it is recorded, chunk by chunk, so an hour-long take
// doesn't fill the page's memory; read back in slices for sending or saving.

const dbName = "velmora-camera-takes";
const storeName = "chunks";

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error("The browser's storage failed."));
  });
}

function done(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = tx.onabort = () => reject(tx.error ?? new Error("The browser's storage failed."));
  });
}

let opened: Promise<IDBDatabase> | null = null;

function database(): Promise<IDBDatabase> {
  opened ??= new Promise((resolve, reject) => {
    const req = indexedDB.open(dbName, 1);
    req.onupgradeneeded = () => req.result.createObjectStore(storeName);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => {
      opened = null;
      reject(req.error ?? new Error("The browser's storage can't be opened."));
    };
  });
  return opened;
}

/** One take's chunks, in order; `size` counts what was added. */
export class TakeStore {
  readonly take: string;
  #count = 0;
  #size = 0;
  /** Where each chunk starts in the whole file. */
  #starts: number[] = [];
  #adding: Promise<void> = Promise.resolve();

  constructor(take: string) {
    this.take = take;
  }

  get size(): number {
    return this.#size;
  }

  /** Adds a chunk after the earlier ones; adds run one after another. */
  add(chunk: Blob): Promise<void> {
    const index = this.#count++;
    this.#starts.push(this.#size);
    this.#size += chunk.size;
    this.#adding = this.#adding.then(async () => {
      const db = await database();
      const tx = db.transaction(storeName, "readwrite");
      tx.objectStore(storeName).put(chunk, [this.take, index]);
      await done(tx);
    });
    return this.#adding;
  }

  /** Waits until every added chunk is stored. */
  settled(): Promise<void> {
    return this.#adding;
  }

  /** The bytes from `from` to `to` (end excluded). */
  async read(from: number, to: number): Promise<Uint8Array<ArrayBuffer>> {
    await this.#adding;
    const out = new Uint8Array(Math.max(0, to - from));
    if (out.length === 0) return out;
    const db = await database();
    let i = this.#starts.findLastIndex((start) => start <= from);
    while (i >= 0 && i < this.#count && this.#starts[i]! < to) {
      const blob = await request(db.transaction(storeName).objectStore(storeName).get([this.take, i]) as IDBRequest<Blob | undefined>);
      if (!blob) throw new Error("Part of this device's recording is missing from the browser's storage.");
      const start = this.#starts[i]!;
      const lo = Math.max(from, start);
      const hi = Math.min(to, start + blob.size);
      out.set(new Uint8Array(await blob.slice(lo - start, hi - start).arrayBuffer()), lo - from);
      i++;
    }
    return out;
  }

  /** The whole file, as a blob the browser keeps out of the page's memory where it can. */
  async file(type: string): Promise<Blob> {
    await this.#adding;
    const db = await database();
    const parts: Blob[] = [];
    for (let i = 0; i < this.#count; i++) {
      const blob = await request(db.transaction(storeName).objectStore(storeName).get([this.take, i]) as IDBRequest<Blob | undefined>);
      if (blob) parts.push(blob);
    }
    return new Blob(parts, { type });
  }

  /** Forgets the take's chunks. */
  async clear(): Promise<void> {
    await this.#adding.catch(() => undefined);
    const db = await database();
    const tx = db.transaction(storeName, "readwrite");
    tx.objectStore(storeName).delete(IDBKeyRange.bound([this.take, 0], [this.take, Infinity]));
    await done(tx);
  }

  /** Forgets every take left behind by an earlier page. */
  static async clearAll(): Promise<void> {
    const db = await database();
    const tx = db.transaction(storeName, "readwrite");
    tx.objectStore(storeName).clear();
    await done(tx);
  }
}
