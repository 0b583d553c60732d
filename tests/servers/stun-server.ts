// A STUN server on 127.0.0.1 for tests of device-to-device video (Debian's coturn, STUN only), so
// no page falls back to a public server.
import { spawn, type ChildProcess } from "node:child_process";
import { freePort } from "./rtmp-server";

export class StunServer {
  private constructor(
    readonly url: string,
    private readonly child: ChildProcess,
  ) {}

  static async start(): Promise<StunServer> {
    const port = await freePort();
    const child = spawn(
      "turnserver",
      ["-n", "--stun-only", "--listening-ip", "127.0.0.1", "--listening-port", String(port), "--no-cli", "--no-tls", "--no-dtls", "--log-file", "stdout", "--simple-log"],
      { stdio: ["ignore", "pipe", "pipe"] },
    );
    let output = "";
    const ready = new Promise<void>((done, fail) => {
      const timer = setTimeout(() => fail(new Error(`turnserver didn't start:\n${output}`)), 15_000);
      const read = (chunk: Buffer) => {
        output += chunk.toString();
        if (/listener opened on|Total UDP servers|IO method/i.test(output)) {
          clearTimeout(timer);
          done();
        }
      };
      child.stdout!.on("data", read);
      child.stderr!.on("data", read);
      child.once("exit", (code) => {
        clearTimeout(timer);
        fail(new Error(`turnserver ended (${code}):\n${output}`));
      });
    });
    await ready;
    return new StunServer(`stun:127.0.0.1:${port}`, child);
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const gone = new Promise((done) => this.child.once("exit", done));
    this.child.kill("SIGTERM");
    await gone;
  }
}
