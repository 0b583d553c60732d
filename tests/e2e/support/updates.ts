// Signed updates for tests: a throwaway minisign key (Ed25519, BLAKE2b-prehashed signatures), a
// .tar.gz archive made with tar, and velmora-cloud serving the manifest and the archive on
// loopback from a folder.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { createHash, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { root } from "../driver";

export interface Signer {
  /** The public key as the program's configuration holds it. */
  pubkey: string;
  /** The signature of `data` as the manifest carries it. */
  signature(data: Buffer): string;
}

export function makeSigner(): Signer {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = publicKey.export({ format: "der", type: "spki" }).subarray(-32);
  const keyId = randomBytes(8);
  const keyFile = `untrusted comment: test key\n${Buffer.concat([Buffer.from("Ed"), keyId, raw]).toString("base64")}\n`;
  return {
    pubkey: Buffer.from(keyFile).toString("base64"),
    signature(data) {
      const digest = createHash("blake2b512").update(data).digest();
      const signed = sign(null, digest, privateKey);
      const trusted = "timestamp:1765650000\tfile:update.tar.gz";
      const global = sign(null, Buffer.concat([signed, Buffer.from(trusted)]), privateKey);
      const file = `untrusted comment: test signature\n${Buffer.concat([Buffer.from("ED"), keyId, signed]).toString("base64")}\ntrusted comment: ${trusted}\n${global.toString("base64")}\n`;
      return Buffer.from(file).toString("base64");
    },
  };
}

/** A .tar.gz holding `files` (name → contents). */
export function archiveOf(files: Record<string, string | Buffer>): Buffer {
  const folder = mkdtempSync(join(tmpdir(), "velmora-update-"));
  for (const [name, contents] of Object.entries(files)) writeFileSync(join(folder, name), contents);
  const out = join(folder, "..", `${folder.split("/").pop()}.tar.gz`);
  const made = spawnSync("tar", ["-czf", out, "-C", folder, ...Object.keys(files)]);
  if (made.status !== 0) throw new Error(`tar failed: ${made.stderr}`);
  return readFileSync(out);
}

export class UpdateServer {
  private constructor(
    readonly folder: string,
    readonly origin: string,
    private readonly child: ChildProcess,
  ) {}

  static async start(): Promise<UpdateServer> {
    const data = mkdtempSync(join(tmpdir(), "velmora-cloud-"));
    const folder = join(data, "updates");
    mkdirSync(folder);
    const child = spawn(join(root, "build/bin/velmora-cloud"), ["--port", "0", "--data", data, "--updates", folder], { stdio: ["ignore", "pipe", "inherit"] });
    const origin = await new Promise<string>((done, fail) => {
      let text = "";
      child.stdout!.on("data", (chunk) => {
        text += chunk;
        const found = /listening on (http:\/\/[^\s]+)/.exec(text);
        if (found) done(found[1]!);
      });
      child.on("exit", (code) => fail(new Error(`velmora-cloud ended (${code})`)));
    });
    return new UpdateServer(folder, origin, child);
  }

  get endpoint(): string {
    return `${this.origin}/updates/latest.json`;
  }

  /** Offers `version` with `archive`, signed as `signature` says. */
  offer(version: string, archive: Buffer, signature: string, name = `velmora-${version}.tar.gz`): void {
    writeFileSync(join(this.folder, name), archive);
    writeFileSync(
      join(this.folder, "latest.json"),
      JSON.stringify({ version, pub_date: "2026-12-13T00:00:00Z", platforms: { "linux-x86_64": { url: `${this.origin}/updates/${name}`, signature } } }),
    );
  }

  stop(): void {
    this.child.kill("SIGTERM");
  }
}
