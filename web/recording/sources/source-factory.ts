import { t } from "../../i18n/index";
import type { ScreenCapability } from "./capability";
import { NativeScreenSource } from "./native-source";
import type { ScreenSource } from "./screen-source";
import { WebScreenSource } from "./web-source";

/** The source for a capability; fails with its first note when there is none. */
export function createScreenSource(capability: ScreenCapability): ScreenSource {
  if (capability.kind === "native") return new NativeScreenSource(capability.extension ?? "mp4");
  if (capability.kind === "webview") return new WebScreenSource();
  throw new Error(capability.notes[0] ?? t("Screen recording isn't available."));
}
