// Which recordings this device can make, for the browser's "+" menus.
import { canRecordInBrowser, featureAvailable, isAppTarget } from "../../base/platform";

export type AddHow = "upload" | "camera" | "screen" | "both" | "live" | "audio" | "draw";

export function captureWorks(how: AddHow): boolean {
  switch (how) {
    case "camera":
    case "audio":
      return isAppTarget() || canRecordInBrowser();
    case "screen":
      return featureAvailable("screen");
    case "both":
      return featureAvailable("screenCamera");
    case "live":
      return featureAvailable("live");
    default:
      return true;
  }
}
