// A loopback proxy in front of velmora-cloud that can spoil storage answers the service never
// spoils on purpose: it strips the ETag from part PUT answers, or holds a part's PUT until the
// test lets it go. Every PUT it sees is recorded with its address.
import { createServer, request as forward, type IncomingMessage, type Server } from "node:http";

export interface StorageProxyOptions {
  /** Take the ETag off every part PUT answer. */
  stripEtag?: boolean;
  /** Called when a part PUT arrives; a promise holds the PUT until it settles. */
  onPut?: (part: number, request: IncomingMessage) => Promise<void> | void;
  /** The port to listen on (default: a free one), to stand in front of a service on the address it had. */
  port?: number;
}

export class StorageProxy {
  readonly puts: { part: number; url: string }[] = [];
  /** Every request that passed, as "METHOD path". */
  readonly requests: string[] = [];
  private constructor(
    readonly origin: string,
    private readonly server: Server,
  ) {}

  static async start(target: string, options: StorageProxyOptions = {}): Promise<StorageProxy> {
    const puts: { part: number; url: string }[] = [];
    const requests: string[] = [];
    const server = createServer(async (req, res) => {
      requests.push(`${req.method} ${req.url}`);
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
    const origin = await new Promise<string>((done) =>
      server.listen(options.port ?? 0, "127.0.0.1", () => {
        const address = server.address();
        done(`http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`);
      }),
    );
    const proxy = new StorageProxy(origin, server);
    Object.assign(proxy, { puts, requests });
    return proxy;
  }

  close(): Promise<void> {
    this.server.closeAllConnections();
    return new Promise((done) => this.server.close(() => done()));
  }
}
