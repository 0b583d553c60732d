// A private sound server for one test: a PulseAudio daemon in its own folder, with a loudspeaker
// that plays into nothing and a virtual microphone that hears it. The program under test is
// pointed at it with PULSE_SERVER; the user's own server is never touched.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { sleep } from "./driver";

export class SoundServer {
  private constructor(
    readonly dir: string,
    readonly server: string,
    private readonly daemon: ChildProcess,
  ) {}

  static async start(): Promise<SoundServer> {
    const dir = mkdtempSync(join(tmpdir(), "vx-sound-"));
    for (const sub of ["home", "runtime", "config"]) mkdirSync(join(dir, sub));
    const socket = join(dir, "native");
    const env = {
      ...process.env,
      HOME: join(dir, "home"),
      XDG_RUNTIME_DIR: join(dir, "runtime"),
      XDG_CONFIG_HOME: join(dir, "config"),
      PULSE_RUNTIME_PATH: join(dir, "runtime"),
    } as Record<string, string>;
    delete env.PULSE_SERVER;
    const daemon = spawn(
      "pulseaudio",
      [
        "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "--realtime=no",
        "--high-priority=no", "--log-target=stderr",
        "-L", `module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
        "-L", "module-null-sink sink_name=speaker",
        "-L", "module-remap-source master=speaker.monitor source_name=mic source_properties=device.description=Virtual_Microphone",
      ],
      { env, stdio: "ignore" },
    );
    const sound = new SoundServer(dir, `unix:${socket}`, daemon);
    const end = performance.now() + 10000;
    while (sound.pactl(["set-default-source", "mic"]).status !== 0) {
      if (performance.now() > end) throw new Error("the sound server didn't start");
      await sleep(50);
    }
    return sound;
  }

  pactl(args: string[]) {
    return spawnSync("pactl", args, { env: { ...process.env, PULSE_SERVER: this.server }, encoding: "utf8" });
  }

  /** Programs recording now (the virtual microphone's own tap belongs to no client). */
  recordings(): number {
    const out = this.pactl(["list", "short", "source-outputs"]).stdout ?? "";
    return out.split("\n").filter((line) => line.trim() && line.split(/\s+/)[2] !== "-").length;
  }

  /** A WAV of the text spoken slowly and clearly, with half a second before and a second after. */
  speech(text: string, name = "speech"): string {
    const voice = join(this.dir, `${name}-voice.wav`);
    const wav = join(this.dir, `${name}.wav`);
    spawnSync("espeak-ng", ["-s", "140", "-w", voice, text]);
    spawnSync("sox", [voice, "-r", "16000", "-c", "1", wav, "pad", "0.5", "1"]);
    return wav;
  }

  /** Plays a file into the loudspeaker in real time; resolves when it has been played. */
  play(wav: string): Promise<void> {
    return new Promise((done) => {
      const child = spawn("paplay", ["-d", "speaker", wav], { env: { ...process.env, PULSE_SERVER: this.server }, stdio: "ignore" });
      child.on("close", () => done());
    });
  }

  /**
   * Plays a file as `play` does; answers, once it has been played, when the microphone heard the
   * file's first sample (ms since the epoch). The server starts a new stream up to a second after
   * it is given sound, so the time of the call is no clock for what the file says. The moment is
   * found from the file's first loud sample, as a listener on the microphone hears it.
   */
  async playHeard(wav: string): Promise<number> {
    const rate = 16000;
    const env = { ...process.env, PULSE_SERVER: this.server };
    const file = spawnSync("sox", [wav, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", "-r", String(rate), "-"], {
      maxBuffer: 1 << 30,
    }).stdout;
    const before = firstLoud(file, 0);
    if (before < 0) throw new Error(`${wav} has no sound to time`);
    const listener = spawn("parec", ["-d", "mic", "--latency-msec=10", "--raw", "--format=s16le", `--rate=${rate}`, "--channels=1"], {
      env,
      stdio: ["ignore", "pipe", "ignore"],
    });
    let heardAt = NaN;
    let odd = false; // a chunk that ended inside a sample
    const recording = new Promise<void>((ready, failed) => {
      listener.on("error", failed);
      listener.stdout!.on("data", (chunk: Buffer) => {
        const now = Date.now();
        ready();
        const from = odd ? 1 : 0;
        odd = (chunk.length - from) % 2 === 1;
        if (!Number.isNaN(heardAt)) return;
        const at = firstLoud(chunk, from);
        if (at < 0) return;
        heardAt = now - ((chunk.length - at) / 2 / rate) * 1000 - (before / 2 / rate) * 1000;
        listener.kill();
      });
    });
    try {
      await recording;
      await this.play(wav);
    } finally {
      listener.kill();
    }
    if (Number.isNaN(heardAt)) throw new Error("the microphone never heard the sound played");
    return heardAt;
  }

  stop(): void {
    this.daemon.kill("SIGKILL");
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// The byte offset of the first 16-bit sample louder than about -24 dBFS, from `from`; -1 if none.
function firstLoud(samples: Buffer, from: number): number {
  for (let i = from; i + 1 < samples.length; i += 2) if (Math.abs(samples.readInt16LE(i)) > 2000) return i;
  return -1;
}
