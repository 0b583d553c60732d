// Long FFmpeg jobs on a phone ask the system to keep the app running in the background.
import { invoke } from "../../../framework/page/index";
import { isPhoneApp } from "../platform";

/** On a phone, asks to keep working in the background (true) or lets go (false); nothing elsewhere. */
export async function keepWorking(working: boolean): Promise<void> {
  if (!isPhoneApp()) return;
  try {
    await invoke("plugin:media|keep_working", { working });
  } catch (error) {
    console.warn("Couldn't keep working in the background:", error);
  }
}
