// A loopback stand-in for the link calls the viewer page makes, serving the built pages and
// real media files with range requests. It records what the page sends (views, comments,
// reports) so a test can read it back, and can hold back a media file's bytes past a point, so
// that playback runs dry there the way it does on a slow connection.
import { EventEmitter, once } from "node:events";
import { createReadStream, existsSync, readFileSync, statSync } from "node:fs";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize } from "node:path";
import { inject } from "vitest";
import { contentTypes } from "./servers";

const dist = () => inject("pagesDir");

const types: Record<string, string> = {
  ...contentTypes,
  ".mp4": "video/mp4",
  ".m4a": "audio/mp4",
  ".vtt": "text/vtt",
};

export interface FixtureLink {
  record: Record<string, unknown>;
  manifest: Record<string, unknown>;
  /** Who may get a pass: e-mail addresses (code "123456") and access codes. */
  invited?: { emails: string[]; codes: string[] };
}

export interface Sent {
  method: string;
  path: string;
  body: unknown;
}

export class LinkFixture {
  readonly sent: Sent[] = [];
  /** Media requests that arrived without the link's pass. */
  refusedMedia = 0;
  private server!: Server;
  origin = "";
  private readonly passes = new Set<string>();
  /** Media keys served only up to a byte limit; "moved" fires when a limit rises. */
  private readonly held = new Map<string, number>();
  private readonly gates = new EventEmitter().setMaxListeners(0);

  constructor(
    private readonly links: Record<string, FixtureLink>,
    /** Object key → file on disk. */
    private readonly media: Record<string, string>,
    /** Extra pages by path (an outer page that frames the viewer). */
    private readonly pages: Record<string, string> = {},
  ) {}

  async start(): Promise<void> {
    this.server = createServer((request, response) => void this.answer(request, response));
    await new Promise<void>((done) => this.server.listen(0, "127.0.0.1", done));
    this.origin = `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`;
  }

  stop(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((done) => this.server.close(() => done()));
  }

  /** Serves `key` only up to `bytes` bytes from its start until called again with more (or Infinity). */
  hold(key: string, bytes: number): void {
    this.held.set(key, bytes);
    this.gates.emit("moved");
  }

  /** The bodies sent with `method` to paths ending in `suffix`. */
  bodies(method: string, pattern: RegExp): unknown[] {
    return this.sent.filter((s) => s.method === method && pattern.test(s.path)).map((s) => s.body);
  }

  private json(response: ServerResponse, status: number, body: unknown): void {
    response.writeHead(status, { "Content-Type": "application/json" });
    response.end(JSON.stringify(body));
  }

  private passOk(url: URL): boolean {
    return this.passes.has(url.searchParams.get("p") ?? "");
  }

  private newPass(): string {
    const pass = `${Date.now() + 3_600_000}.${Math.random().toString(36).slice(2)}`;
    this.passes.add(pass);
    return pass;
  }

  private async answer(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const url = new URL(request.url ?? "/", "http://x");
    const chunks: Buffer[] = [];
    for await (const chunk of request) chunks.push(chunk as Buffer);
    const raw = Buffer.concat(chunks).toString("utf8");
    let body: unknown = null;
    try {
      body = raw ? JSON.parse(raw) : null;
    } catch {
      body = raw;
    }
    const method = request.method ?? "GET";
    if (url.pathname.startsWith("/v1/")) this.sent.push({ method, path: url.pathname + url.search, body });

    let m: RegExpExecArray | null;
    if ((m = /^\/v1\/links\/([^/]+)(\/.*)?$/.exec(url.pathname))) {
      const link = this.links[decodeURIComponent(m[1]!)];
      if (!link) return this.json(response, 404, { error: "not_found", message: "Not found." });
      const rest = m[2] ?? "";
      const fields = (body ?? {}) as Record<string, string>;
      if (rest === "" && method === "GET") return this.json(response, 200, link.record);
      if (rest === "/pass" && method === "POST") {
        const invited = link.invited;
        if (!invited) return this.json(response, 200, { pass: this.newPass() });
        if (fields["accessCode"] !== undefined) {
          if (invited.codes.includes(fields["accessCode"])) return this.json(response, 200, { pass: this.newPass() });
          return this.json(response, 403, { error: "bad_code", message: "That access code doesn't work." });
        }
        if (fields["email"] === undefined) return this.json(response, 403, { error: "not_invited", message: "Not invited." });
        if (!invited.emails.includes(fields["email"])) return this.json(response, 403, { error: "not_invited", message: "Not invited." });
        if (fields["code"] === undefined) return this.json(response, 200, { sent: true });
        if (fields["code"] === "123456") return this.json(response, 200, { pass: this.newPass() });
        return this.json(response, 403, { error: "bad_code", message: "That code didn't work." });
      }
      if (rest === "/views" && method === "POST") return this.json(response, 200, { id: `view${this.sent.length}` });
      if (rest.startsWith("/views/") && method === "PUT") return this.json(response, 200, {});
      if (rest === "/comments" && method === "GET") return this.json(response, 200, { comments: [], commentsOn: true });
      if (rest === "/comments" && method === "POST") {
        return this.json(response, 200, { id: `c${this.sent.length}`, parentId: fields["parentId"] ?? null, name: fields["name"], text: fields["text"], at: fields["at"] ?? null, stepId: null, createdAt: new Date().toISOString(), byOwner: false });
      }
      if (rest === "/report" && method === "POST") {
        response.writeHead(204).end();
        return;
      }
      return this.json(response, 404, { error: "not_found" });
    }
    if ((m = /^\/manifests\/([^/]+)\.json$/.exec(url.pathname))) {
      const link = this.links[m[1]!];
      if (!link || (link.invited && !this.passOk(url))) return this.json(response, 404, { error: "not_found" });
      return this.json(response, 200, link.manifest);
    }
    if (url.pathname.startsWith("/media/")) {
      const key = url.pathname.slice("/media/".length).split("/").map(decodeURIComponent).join("/");
      const file = this.media[key];
      const link = this.links[url.searchParams.get("l") ?? ""];
      if (link?.invited && !this.passOk(url)) {
        this.refusedMedia++;
        return this.json(response, 404, { error: "not_found" });
      }
      if (!file) return this.json(response, 404, { error: "not_found" });
      return this.file(request, response, file, this.held.has(key) ? key : undefined);
    }
    if (this.pages[url.pathname] !== undefined) {
      response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      response.end(this.pages[url.pathname]);
      return;
    }
    const path = normalize(decodeURIComponent(url.pathname));
    const root = dist();
    let file = join(root, path);
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, "index.html");
    return this.file(request, response, file);
  }

  private file(request: IncomingMessage, response: ServerResponse, file: string, heldKey?: string): void {
    const size = statSync(file).size;
    const type = types[extname(file)] ?? "application/octet-stream";
    const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? "");
    let start = 0;
    let end = size - 1;
    if (range) {
      start = range[1] ? Number(range[1]) : Math.max(0, size - Number(range[2]));
      end = range[1] && range[2] ? Math.min(size - 1, Number(range[2])) : size - 1;
      response.writeHead(206, { "Content-Type": type, "Accept-Ranges": "bytes", "Content-Range": `bytes ${start}-${end}/${size}`, "Content-Length": end - start + 1 });
    } else {
      response.writeHead(200, { "Content-Type": type, "Accept-Ranges": "bytes", "Content-Length": size });
    }
    if (heldKey === undefined) {
      createReadStream(file, { start, end }).pipe(response);
      return;
    }
    void this.trickle(response, readFileSync(file), start, end, heldKey);
  }

  /** Sends bytes start..end as far as the key's limit allows, then waits for the limit to rise. */
  private async trickle(response: ServerResponse, bytes: Buffer, start: number, end: number, key: string): Promise<void> {
    let gone = false;
    const closed = once(response, "close").then(() => (gone = true));
    let at = start;
    while (at <= end && !gone) {
      const limit = Math.min(end + 1, this.held.get(key) ?? Infinity);
      if (at < limit) {
        const flowing = response.write(bytes.subarray(at, limit));
        at = limit;
        if (!flowing) await Promise.race([once(response, "drain"), closed]);
      } else {
        await this.moved(response);
      }
    }
    if (!gone) response.end();
  }

  /** Resolves when some limit rises or the response closes. */
  private moved(response: ServerResponse): Promise<void> {
    return new Promise((done) => {
      const finish = () => {
        this.gates.off("moved", finish);
        response.off("close", finish);
        done();
      };
      this.gates.on("moved", finish);
      response.on("close", finish);
    });
  }
}
