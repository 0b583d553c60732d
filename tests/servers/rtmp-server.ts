// The local RTMP server of rtmp-server.sh for Vitest: nginx on free loopback ports, recording what
// it receives into its folder, with an optional RTMPS listener.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { createConnection, createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const script = resolve(import.meta.dirname, "rtmp-server.sh");

export async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => (typeof address === "object" && address ? done(address.port) : fail(new Error("no port"))));
    });
  });
}

function listening(port: number): Promise<boolean> {
  return new Promise((done) => {
    const socket = createConnection({ host: "127.0.0.1", port }, () => {
      socket.destroy();
      done(true);
    });
    socket.on("error", () => done(false));
  });
}

export class RtmpServer {
  private constructor(
    readonly folder: string,
    readonly port: number,
    readonly tlsPort: number | undefined,
    private readonly child: ChildProcess,
  ) {}

  static async start(options: { tls?: boolean; folder?: string } = {}): Promise<RtmpServer> {
    const folder = options.folder ?? mkdtempSync(join(tmpdir(), "velmora-rtmp-"));
    // A free port can be taken by another process before nginx binds it: nginx then ends at
    // once, and it starts again on fresh ports.
    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      const tlsPort = options.tls ? await freePort() : undefined;
      const args = [folder, String(port), ...(tlsPort ? [String(tlsPort)] : [])];
      const pidFile = join(folder, "nginx.pid");
      rmSync(pidFile, { force: true });
      const child = spawn(script, args, { stdio: "ignore" });
      const server = new RtmpServer(folder, port, tlsPort, child);
      const end = Date.now() + 15000;
      const ended = () => child.exitCode !== null || child.signalCode !== null;
      let up = false;
      while (!ended() && Date.now() <= end) {
        // nginx writes its pid file only once it holds its ports; before that a port that
        // answers may be another process's.
        if (existsSync(pidFile) && (await listening(port)) && (!tlsPort || (await listening(tlsPort)))) {
          up = !ended();
          break;
        }
        await new Promise((r) => setTimeout(r, 50));
      }
      if (up) return server;
      server.stop();
      if (!ended() || attempt >= 5) throw new Error(`nginx didn't start: see ${join(folder, "error.log")}`);
    }
  }

  url(name: string): string {
    return `rtmp://127.0.0.1:${this.port}/live/${name}`;
  }
  tlsUrl(name: string): string {
    return `rtmps://127.0.0.1:${this.tlsPort}/live/${name}`;
  }
  recording(name: string): string {
    return join(this.folder, "rec", `${name}.flv`);
  }
  stop(): void {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGTERM");
  }
}
