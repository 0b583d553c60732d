// A private sound server for one test file: a PulseAudio daemon in its own folder with a
// loudspeaker ("speaker", the default output) and a microphone ("mic", the default input) that
// hears whatever is played into the sink "mic-in". The user's own server is never touched.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { until } from "../driver";

export class SoundServer {
  private constructor(
    readonly dir: string,
    readonly env: Record<string, string>,
    private readonly daemon: ChildProcess,
  ) {}

  /** `micRate`: the microphone's own sample rate (stereo), for microphones that don't run at 48 kHz. */
  static async start(options: { micRate?: number } = {}): Promise<SoundServer> {
    const dir = mkdtempSync(join(tmpdir(), "vx-pulse-"));
    for (const sub of ["home", "runtime", "config"]) mkdirSync(join(dir, sub));
    const socket = join(dir, "native");
    const daemonEnv: Record<string, string> = {
      ...(process.env as Record<string, string>),
      HOME: join(dir, "home"),
      XDG_RUNTIME_DIR: join(dir, "runtime"),
      XDG_CONFIG_HOME: join(dir, "config"),
      PULSE_RUNTIME_PATH: join(dir, "runtime"),
    };
    delete daemonEnv.PULSE_SERVER;
    const daemon = spawn(
      "pulseaudio",
      [
        "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
        "--realtime=no", "--high-priority=no", "--log-target=stderr",
        "-L", `module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
        "-L", "module-null-sink sink_name=speaker",
        "-L", `module-null-sink sink_name=mic-in${options.micRate ? ` rate=${options.micRate} channels=2` : ""}`,
        "-L", "module-remap-source master=mic-in.monitor source_name=mic",
      ],
      { env: daemonEnv, stdio: "ignore" },
    );
    const env = { PULSE_SERVER: `unix:${socket}` };
    const pactl = (...args: string[]) => spawnSync("pactl", args, { env: { ...process.env, ...env } }).status;
    await until("the sound server", async () => pactl("set-default-source", "mic") === 0 && pactl("set-default-sink", "speaker") === 0, 10000, 50);
    return new SoundServer(dir, env, daemon);
  }

  // Plays a sine tone of `hz` into a sink for `seconds`, in real time.
  tone(hz: number, sink: string, seconds: number): ChildProcess {
    const wav = join(this.dir, `tone-${hz}.wav`);
    spawnSync("sox", ["-n", "-r", "48000", "-c", "2", wav, "synth", String(seconds), "sine", String(hz), "vol", "0.5"]);
    return spawn("paplay", ["-d", sink, wav], { env: { ...process.env, ...this.env }, stdio: "ignore" });
  }

  /** Speaks the text into the microphone, slowly and clearly, in real time; resolves when it has been said. */
  say(text: string): Promise<void> {
    const voice = join(this.dir, "say-voice.wav");
    const wav = join(this.dir, "say.wav");
    spawnSync("espeak-ng", ["-s", "140", "-w", voice, text]);
    spawnSync("sox", [voice, "-r", "48000", "-c", "2", wav, "pad", "0.5", "1"]);
    return new Promise((done) => {
      spawn("paplay", ["-d", "mic-in", wav], { env: { ...process.env, ...this.env }, stdio: "ignore" }).on("close", () => done());
    });
  }

  stop(): void {
    this.daemon.kill("SIGKILL");
    rmSync(this.dir, { recursive: true, force: true });
  }
}
