// A private D-Bus session for one test: with a fresh gnome-keyring as its Secret Service
// (unlocked with the password "test", or left locked as after a login that didn't unlock it), or
// with no Secret Service at all. The bus knows no service
// files, so nothing else is started on demand.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, mkdirSync, chmodSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { output, until } from "./driver";

export class SessionBus {
  private constructor(
    readonly address: string,
    private readonly dir: string,
    private readonly bus: ChildProcess,
  ) {}

  static async start(withKeyring: boolean | "locked"): Promise<SessionBus> {
    const dir = mkdtempSync(join(tmpdir(), "velmora-bus-"));
    const config = join(dir, "session.conf");
    writeFileSync(
      config,
      `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`,
    );
    const bus = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
    let printed = "";
    bus.stdout!.on("data", (d) => (printed += d));
    const address = await until("the session bus", async () => printed.includes("\n") && printed.trim(), 5000);
    const session = new SessionBus(address, dir, bus);
    if (withKeyring) await session.startKeyring(withKeyring === "locked");
    return session;
  }

  private async startKeyring(locked: boolean): Promise<void> {
    const home = join(this.dir, "keyring-home");
    const runtime = join(this.dir, "keyring-run");
    mkdirSync(home);
    mkdirSync(runtime);
    chmodSync(runtime, 0o700);
    const env: Record<string, string> = {
      ...(process.env as Record<string, string>),
      DBUS_SESSION_BUS_ADDRESS: this.address,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_RUNTIME_DIR: runtime,
    };
    delete env.DISPLAY; // an unlock prompt fails instead of waiting for a person
    const onBus = async (owned: boolean) =>
      until(
        owned ? "gnome-keyring on the bus" : "gnome-keyring gone from the bus",
        async () =>
          (
            await output(
              "dbus-send",
              ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
              env,
            )
          ).includes(`boolean ${owned}`),
        15_000,
      );
    if (locked) {
      // The login keyring is made by an unlocked start; the next start leaves it locked.
      const maker = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets", "--foreground"], { env, stdio: ["pipe", "ignore", "ignore"] });
      maker.stdin!.end("test");
      await onBus(true);
      maker.kill("SIGTERM");
      await onBus(false);
    }
    if (locked) {
      spawn("gnome-keyring-daemon", ["--components=secrets"], { env, stdio: "ignore" });
    } else {
      const daemon = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env, stdio: ["pipe", "ignore", "ignore"] });
      daemon.stdin!.end("test");
    }
    await onBus(true);
  }

  // Ending the bus ends gnome-keyring with it.
  stop(): void {
    this.bus.kill("SIGTERM");
    rmSync(this.dir, { recursive: true, force: true });
  }
}
