// Times as the editor writes them: minutes and seconds, tenths when asked.
import { US } from "../project/model";

/** "1:05" or "1:05.3" for a time in microseconds; hours when there are any. */
export function formatTime(us: number, tenths = true): string {
  const total = Math.max(0, us) / US;
  const whole = tenths ? Math.floor(total * 10 + 1e-6) / 10 : Math.round(total);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const seconds = whole % 60;
  const s = tenths ? seconds.toFixed(1).padStart(4, "0") : String(Math.floor(seconds)).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}
