// "Follow my voice here": a joined prompter listens on its own device while the host follows the
// reader's voice and plays; the words it hears move a local follower, whose position shows for
// 3 s after each hit and goes to the host as "at".
import { reactive, watch } from "../../base/reactive";
import { heardWords, languageKit, ScriptFollower, type ScriptWordModel } from "../../speech/follow/index";
import { SpeechListener } from "../../speech/listen/speech-listener";
import { t } from "../../i18n/index";

export const localHitShown = 3_000;

export class VoiceHere {
  readonly view = reactive<{ on: boolean; position: number | null; problem: string | null }>({ on: false, position: null, problem: null });
  #listener: SpeechListener | null = null;
  #follower: ScriptFollower | null = null;
  #model: ScriptWordModel | null = null;
  #report: (word: number) => void;
  #stopWatch: (() => void) | null = null;
  #hide: ReturnType<typeof setTimeout> | null = null;
  #lastHit = -Infinity;

  constructor(report: (word: number) => void) {
    this.#report = report;
  }

  /** Keeps listening to what the host is doing: on while it follows the voice and plays. */
  update(model: ScriptWordModel | null, hostPosition: number, active: boolean): void {
    if (model !== this.#model) {
      this.#model = model;
      this.#follower = null;
    }
    const want = this.view.on && active && model !== null;
    if (!want) {
      this.#stopListening();
      return;
    }
    if (!this.#follower) {
      this.#follower = new ScriptFollower(model.words, languageKit(this.#listener?.language), model.names);
      this.#follower.position = hostPosition;
    } else if (Date.now() - this.#lastHit > localHitShown) {
      // Between local hits the host's position leads.
      this.#follower.position = hostPosition;
    }
    void this.#listen();
  }

  setOn(on: boolean): void {
    this.view.on = on;
    this.view.problem = null;
    if (!on) this.#stopListening();
  }

  async #listen(): Promise<void> {
    if (this.#listener?.isActive) return;
    const listener = (this.#listener ??= new SpeechListener());
    this.#stopWatch ??= watch(
      () => `${listener.finals.length}\n${listener.finals.at(-1) ?? ""}\n${listener.partial}`,
      () => this.#heard(listener),
    );
    const availability = await listener.checkAvailability();
    if (!availability.available) {
      this.view.problem = t("Can't follow your voice here. {reason} The prompter follows the other device instead.", [availability.reason ?? ""]);
      return;
    }
    await listener.listen();
    if (listener.lastError) this.view.problem = t("Can't follow your voice here: {problem}", [listener.lastError]);
  }

  #heard(listener: SpeechListener): void {
    const follower = this.#follower;
    if (!follower) return;
    const words = heardWords(`${listener.finals.at(-1) ?? ""} ${listener.partial}`, follower.lang);
    if (!follower.update(words)) return;
    this.#lastHit = Date.now();
    this.view.position = follower.position;
    this.#report(follower.position);
    if (this.#hide) clearTimeout(this.#hide);
    this.#hide = setTimeout(() => (this.view.position = null), localHitShown);
  }

  #stopListening(): void {
    if (this.#listener?.isActive) void this.#listener.stop();
  }

  dispose(): void {
    this.#stopWatch?.();
    this.#stopWatch = null;
    if (this.#hide) clearTimeout(this.#hide);
    this.#listener?.dispose();
    this.#listener = null;
  }
}
