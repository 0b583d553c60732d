// The name offered for a script read from photos: its first sentence when
// that makes a usable file name, else a dated default.

import { blockText, type ScriptBlock } from "./model";

const pad = (n: number) => String(n).padStart(2, "0");

export function photoScriptName(blocks: readonly ScriptBlock[], date: Date = new Date()): string {
  const first = blocks[0] ? blockText(blocks[0]) : "";
  const stop = /[.!?:;,\u3002](?=\s)/u.exec(first);
  let name = stop ? first.slice(0, stop.index) : first;
  const chars = Array.from(name);
  if (chars.length > 60) {
    const cut = chars.slice(0, 60).join("");
    // Drop the word the cut went through.
    name = /\s/.test(chars[60]!) ? cut : cut.replace(/\S*$/, "");
  }
  name = name
    .replace(/[\\/:*?"<>|\u0000-\u001F\u007F-\u009F]/g, "")
    .replace(/[\s.,;:]+$/, "")
    .replace(/^[\s.]+/, "");
  const letters = name.match(/[\p{L}\p{N}]/gu)?.length ?? 0;
  if (letters >= 3) return name;
  return `Photo script ${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}
