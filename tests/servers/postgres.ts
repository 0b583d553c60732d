// A throwaway PostgreSQL cluster (postgres.sh) for tests: started as an unprivileged user, reached
// through its Unix socket, removed by stop().
import { execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import { resolve } from "node:path";
import { promisify } from "node:util";

const script = resolve(import.meta.dirname, "postgres.sh");
const run = promisify(execFile);

export class Postgres {
  private constructor(
    readonly url: string,
    private readonly folder: string,
  ) {}

  static async start(): Promise<Postgres> {
    // Straight under /tmp, so the cluster's owner can reach it.
    const folder = `/tmp/velmora-pg-${randomBytes(6).toString("hex")}`;
    const { stdout } = await run(script, ["start", folder], { timeout: 180000 });
    const url = /postgresql:\/\/\S+/.exec(stdout)?.[0];
    if (!url) throw new Error(`PostgreSQL didn't start: ${stdout}`);
    return new Postgres(url, folder);
  }

  async stop() {
    await run(script, ["stop", this.folder], { timeout: 60000 });
  }
}
