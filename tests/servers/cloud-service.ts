// Starts the real velmora-cloud (build/bin/velmora-cloud) for a test: on 127.0.0.1 on a free
// port, with a throwaway data folder, a mail outbox, and the web build it should serve.
//
//   const cloud = await CloudService.start({ web: inject("pagesDir") });  // in a page test
//   await fetch(`${cloud.origin}/health`);
//   const code = (await cloud.waitForMail("ann@example.com")).code;
//   await cloud.stop();
//
// Options: `web` (a web build made with an empty cloud address; default build/dist), `config`
// (the JSON of --config: providers, admins, signups, limits), `database` (a postgresql:// URL;
// default SQLite in the data folder), `dataDir` and `objectsDir` (to share between two
// processes), `mail: false` (no outbox: the e-mail endpoints answer 404), `args` (more flags),
// `umask` (the file-creation mask the service starts under, e.g. "022"), `openFiles` (its limit
// of open file descriptors).
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const root = resolve(import.meta.dirname, "../..");
export const cloudBinary = join(root, "build/bin/velmora-cloud");

export interface CloudOptions {
  web?: string;
  config?: Record<string, unknown>;
  database?: string;
  dataDir?: string;
  objectsDir?: string;
  mail?: boolean;
  args?: string[];
  umask?: string;
  openFiles?: number;
  /** More environment for the service's process (a preloaded clock, say). */
  env?: Record<string, string>;
}

export interface Mail {
  to: string;
  subject: string;
  text: string;
  kind: string;
  code: string;
}

export class CloudService {
  private constructor(
    readonly origin: string,
    readonly dataDir: string,
    readonly outbox: string | undefined,
    private readonly child: ChildProcess,
    private readonly ownsData: boolean,
    readonly log: () => string,
  ) {}

  static async start(options: CloudOptions = {}): Promise<CloudService> {
    if (!existsSync(cloudBinary)) throw new Error(`${cloudBinary} is missing: run scripts/build.sh first`);
    const ownsData = !options.dataDir;
    const dataDir = options.dataDir ?? mkdtempSync(join(tmpdir(), "velmora-cloud-"));
    const args = ["--host", "127.0.0.1", "--port", "0", "--data", dataDir];
    if (options.web) args.push("--web", resolve(root, options.web));
    if (options.database) args.push("--database", options.database);
    if (options.objectsDir) args.push("--objects", options.objectsDir);
    let outbox: string | undefined;
    if (options.mail !== false) {
      outbox = join(dataDir, "outbox");
      args.push("--mail-outbox", outbox);
    }
    if (options.config) {
      const file = join(mkdtempSync(join(tmpdir(), "velmora-cloud-config-")), "config.json");
      writeFileSync(file, JSON.stringify(options.config));
      args.push("--config", file);
    }
    args.push(...(options.args ?? []));
    const shell = [options.umask && `umask ${options.umask}`, options.openFiles && `ulimit -n ${options.openFiles}`].filter(Boolean);
    const child = shell.length
      ? spawn("sh", ["-c", `${shell.join(" && ")} && exec "$0" "$@"`, cloudBinary, ...args], { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, ...options.env } })
      : spawn(cloudBinary, args, { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, ...options.env } });
    let output = "";
    child.stdout!.on("data", (chunk) => (output += chunk));
    child.stderr!.on("data", (chunk) => (output += chunk));
    const origin = await new Promise<string>((done, fail) => {
      const check = () => {
        const found = /listening on (http\S+)/.exec(output);
        if (found) done(found[1]!);
      };
      child.stdout!.on("data", check);
      child.on("exit", (code) => fail(new Error(`velmora-cloud ended (${code}) before listening: ${output}`)));
    });
    return new CloudService(origin, dataDir, outbox, child, ownsData, () => output);
  }

  /** Every mail in the outbox, oldest first. */
  mails(): Mail[] {
    if (!this.outbox || !existsSync(this.outbox)) return [];
    return readdirSync(this.outbox)
      .filter((name) => name.endsWith(".json"))
      .sort()
      .map((name) => JSON.parse(readFileSync(join(this.outbox!, name), "utf8")) as Mail);
  }

  /** The newest mail to `to` (of `kind`, when given) that arrives within `timeoutMs`. */
  async waitForMail(to: string, kind?: string, timeoutMs = 30000): Promise<Mail> {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const found = this.mails().filter((m) => m.to === to && (!kind || m.kind === kind));
      if (found.length) return found[found.length - 1]!;
      if (Date.now() > end) throw new Error(`no mail to ${to} arrived`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  /** Makes an account (unconfirmed) as the program signs up; answers its session token. */
  async signUp(name: string, email: string, password = "password1"): Promise<string> {
    const made = await fetch(`${this.origin}/api/auth/sign-up/email`, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" },
      body: JSON.stringify({ name, email, password }),
    });
    const token = made.headers.get("set-auth-token");
    if (!made.ok || !token) throw new Error(`signing up ${email}: ${made.status} ${await made.text()}`);
    return token;
  }

  /** The service's process id (for its memory, or to end it abruptly). */
  get pid(): number {
    return this.child.pid!;
  }

  /** Ends the service at once, as a crash would (SIGKILL), keeping its data folder. */
  async kill(): Promise<void> {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const ended = new Promise((done) => this.child.once("exit", done));
    this.child.kill("SIGKILL");
    await ended;
  }

  async stop(): Promise<void> {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      const ended = new Promise((done) => this.child.once("exit", done));
      this.child.kill("SIGTERM");
      await ended;
    }
    if (this.ownsData) rmSync(this.dataDir, { recursive: true, force: true });
  }
}
