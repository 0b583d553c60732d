// A loopback proxy in front of velmora-cloud that can spoil storage answers the service never
// spoils on purpose: it strips the ETag from part PUT answers, holds a part's PUT until the test
// lets it go, or passes on a GET's answer headers and then stalls. Every PUT it sees is recorded
// with its address. WebSockets (the sync's live socket) pass through untouched, so a program can
// use the proxy as its whole cloud: the service makes the addresses it hands out from the Host
// the proxy passes on, so storage requests come back through the proxy.
import { createServer, request as forward, type IncomingMessage, type Server } from "node:http";
import { connect } from "node:net";
import type { Duplex } from "node:stream";

export interface StorageProxyOptions {
  /** Take the ETag off every part PUT answer. */
  stripEtag?: boolean;
  /** Called when a part PUT arrives; a promise holds the PUT until it settles. */
  onPut?: (part: number, request: IncomingMessage) => Promise<void> | void;
  /** Asked for every GET: true passes on the answer's status and headers, then sends nothing more. */
  stallGet?: (url: string) => boolean;
  /** The port to listen on (default: a free one), to stand in front of a service on the address it had. */
  port?: number;
}

/** A GET answered with headers only; `open` until the client gives up on it. */
export interface Stall {
  url: string;
  open: boolean;
}

export class StorageProxy {
  readonly puts: { part: number; url: string }[] = [];
  /** Every request that passed, as "METHOD path". */
  readonly requests: string[] = [];
  readonly stalls: Stall[] = [];
  private readonly tunnels = new Set<Duplex>();
  private constructor(
    readonly origin: string,
    private readonly server: Server,
  ) {}

  static async start(target: string, options: StorageProxyOptions = {}): Promise<StorageProxy> {
    const puts: { part: number; url: string }[] = [];
    const requests: string[] = [];
    const stalls: Stall[] = [];
    const server = createServer(async (req, res) => {
      requests.push(`${req.method} ${req.url}`);
      if (req.method === "GET" && options.stallGet?.(req.url ?? "")) {
        const stall: Stall = { url: req.url!, open: true };
        stalls.push(stall);
        res.on("close", () => (stall.open = false));
        const upstream = forward(`${target}${req.url}`, { headers: req.headers }, (answer) => {
          res.writeHead(answer.statusCode ?? 502, answer.headers);
          res.flushHeaders();
          answer.destroy();
        });
        upstream.on("error", () => {
          if (!res.headersSent) res.writeHead(502).end();
        });
        upstream.end();
        return;
      }
      const part = /^\/v1\/storage\/uploads\/[0-9a-f]+\/(\d+)\?/.exec(req.url ?? "");
      if (req.method === "PUT" && part) {
        puts.push({ part: Number(part[1]), url: req.url! });
        await options.onPut?.(Number(part[1]), req);
      }
      const upstream = forward(`${target}${req.url}`, { method: req.method, headers: req.headers }, (answer) => {
        const headers = { ...answer.headers };
        if (options.stripEtag && req.method === "PUT") delete headers["etag"];
        res.writeHead(answer.statusCode ?? 502, headers);
        answer.pipe(res);
      });
      upstream.on("error", () => {
        if (!res.headersSent) res.writeHead(502);
        res.end();
      });
      req.on("close", () => {
        if (!req.complete) upstream.destroy();
      });
      req.pipe(upstream);
    });
    const tunnels = new Set<Duplex>();
    server.on("upgrade", (req: IncomingMessage, socket: Duplex, head: Buffer) => {
      tunnels.add(socket);
      socket.on("close", () => tunnels.delete(socket));
      const at = new URL(target);
      const upstream = connect(Number(at.port), at.hostname, () => {
        const lines = [`${req.method} ${req.url} HTTP/${req.httpVersion}`];
        for (let i = 0; i < req.rawHeaders.length; i += 2) lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
        upstream.write(`${lines.join("\r\n")}\r\n\r\n`);
        upstream.write(head);
        upstream.pipe(socket).pipe(upstream);
      });
      upstream.on("error", () => socket.destroy());
      socket.on("error", () => upstream.destroy());
      socket.on("close", () => upstream.destroy());
      upstream.on("close", () => socket.destroy());
    });
    const origin = await new Promise<string>((done) =>
      server.listen(options.port ?? 0, "127.0.0.1", () => {
        const address = server.address();
        done(`http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`);
      }),
    );
    const proxy = new StorageProxy(origin, server);
    Object.assign(proxy, { puts, requests, stalls, tunnels });
    return proxy;
  }

  close(): Promise<void> {
    for (const socket of this.tunnels) socket.destroy();
    this.server.closeAllConnections();
    return new Promise((done) => this.server.close(() => done()));
  }
}
