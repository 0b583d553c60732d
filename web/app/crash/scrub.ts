// Cleans a failure's message before it is kept: no file paths, e-mail
// addresses, quoted texts, queries, passwords or stream keys. Every step is a
// single forward scan over character codes, and only as much of the message is
// cleaned as can reach the 500 characters that are kept (see `scrubMessage`),
// so a long hostile message costs little more than the native searches that
// find where to stop.

export const longestMessage = 500;

const isLetter = (c: number) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
const isDigit = (c: number) => c >= 48 && c <= 57;
const isWord = (c: number) => isLetter(c) || isDigit(c) || c === 95; // _
const isSpace = (c: number) =>
  c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
const isSchemeChar = (c: number) => isLetter(c) || isDigit(c) || c === 95 || c === 43 || c === 46 || c === 45; // _ + . -
// Where a web address ends: white space, quotation marks, apostrophes, angle brackets, parentheses.
const endsAddress = (c: number) => isSpace(c) || c === 34 || c === 39 || c === 60 || c === 62 || c === 40 || c === 41;
// What an e-mail address never holds: the same, and "@".
const outsideEmail = (c: number) => endsAddress(c) || c === 64;
const isSlash = (c: number) => c === 47 || c === 92;
// What a path's part never holds: white space, slashes, quotes, apostrophes, angle brackets, parentheses, colons.
const notInPathPart = new Uint8Array(0x10000).map((_, c) => (endsAddress(c) || isSlash(c) || c === 58 ? 1 : 0));
const inPathPart = (c: number) => notInPathPart[c] === 0;
// A name that may stay between apostrophes: letters, digits, "_", "$", "." and "-".
const inShortName = (c: number) => isWord(c) || c === 36 || c === 46 || c === 45;

// The scratch buffers are kept between messages up to this many codes: fresh memory costs more
// to touch than the scans themselves.
const keptCapacity = 4 << 20;

/** Character codes with a length, written at the end. */
class Codes {
  data: Uint16Array;
  length = 0;
  constructor(capacity: number) {
    this.data = new Uint16Array(Math.max(16, capacity));
  }
  /** Empties it, with room for `capacity` codes. */
  reset(capacity: number): this {
    this.length = 0;
    if (this.data.length < capacity) this.data = new Uint16Array(capacity);
    return this;
  }
  /** Gives back memory that a very long message took. */
  shrink(): void {
    if (this.data.length > keptCapacity) this.data = new Uint16Array(16);
  }
  private room(more: number): void {
    if (this.length + more <= this.data.length) return;
    const grown = new Uint16Array(Math.max(this.data.length * 2, this.length + more));
    grown.set(this.data.subarray(0, this.length));
    this.data = grown;
  }
  push(c: number): void {
    this.room(1);
    this.data[this.length++] = c;
  }
  copy(from: Uint16Array, start: number, end: number): void {
    if (end <= start) return;
    this.room(end - start);
    this.data.set(from.subarray(start, end), this.length);
    this.length += end - start;
  }
  /** Appends `text` from `start` to `end`. */
  copyText(text: string, start: number, end: number): void {
    if (end <= start) return;
    this.room(end - start);
    const data = this.data;
    let at = this.length;
    for (let i = start; i < end; i++) data[at++] = text.charCodeAt(i);
    this.length = at;
  }
  text(text: string): void {
    this.room(text.length);
    for (let i = 0; i < text.length; i++) this.data[this.length++] = text.charCodeAt(i);
  }
  toString(limit = this.length): string {
    let out = "";
    const end = Math.min(limit, this.length);
    for (let i = 0; i < end; i += 4096) out += String.fromCharCode(...this.data.subarray(i, Math.min(end, i + 4096)));
    return out;
  }
}

const localHosts = new Set(["asset.localhost", "127.0.0.1", "localhost"]);

/** What is kept of a web address. */
export function scrubAddress(address: string): string {
  const mark = address.indexOf("://");
  const scheme = address.slice(0, mark).toLowerCase();
  if (scheme === "file" || scheme === "asset") return "<path>";
  const rest = address.slice(mark + 3);
  // The authority runs to the first "/", "?" or "#"; its user information, to its last "@".
  const slash = rest.search(/[/?#\\]/);
  const authorityEnd = slash < 0 ? rest.length : slash;
  const authority = rest.slice(0, authorityEnd);
  const hostPort = authority.slice(authority.lastIndexOf("@") + 1);
  let after = rest.slice(authorityEnd);
  if (scheme === "http" || scheme === "https") {
    const colon = hostPort.lastIndexOf(":");
    const host = (colon >= 0 && /^\d*$/.test(hostPort.slice(colon + 1)) ? hostPort.slice(0, colon) : hostPort).toLowerCase();
    if (localHosts.has(host) && after.startsWith("/")) return "<path>";
    const cut = after.search(/[?#]/);
    if (cut >= 0) after = after.slice(0, cut);
    return `${address.slice(0, mark)}://${hostPort}${after}`;
  }
  // Other schemes (streaming, sockets) carry keys in their paths: keep the scheme and the host.
  const colon = hostPort.startsWith("[") ? hostPort.indexOf("]") + 1 : hostPort.indexOf(":");
  return `${address.slice(0, mark)}://${colon > 0 ? hostPort.slice(0, colon) : hostPort}`;
}

/** E-mail addresses become "<email>". */
function scrubEmails(s: string, from: number, to: number): string {
  let cleaned = "";
  let copied = from;
  // Where the text after the last "@" starts: no local part reaches back past it.
  let afterAt = from;
  for (let i = s.indexOf("@", from); i >= 0 && i < to; i = s.indexOf("@", i + 1)) {
    // "@" after at least one character, with a domain after it.
    let local = i;
    const floor = Math.max(afterAt, copied);
    while (local > floor && !outsideEmail(s.charCodeAt(local - 1))) local--;
    afterAt = i + 1;
    if (local === i) continue;
    let domainEnd = i + 1;
    while (domainEnd < to && !outsideEmail(s.charCodeAt(domainEnd))) domainEnd++;
    // The last dot of the domain (not its first character) with two letters after it.
    let dot = -1;
    for (let j = domainEnd - 3; j > i + 1; j--) {
      if (s.charCodeAt(j) === 46 && isLetter(s.charCodeAt(j + 1)) && isLetter(s.charCodeAt(j + 2))) {
        dot = j;
        break;
      }
    }
    if (dot < 0) continue;
    let end = dot + 1;
    while (end < domainEnd && isLetter(s.charCodeAt(end))) end++;
    cleaned += s.slice(copied, local) + "<email>";
    copied = afterAt = end;
    i = end - 1;
  }
  return cleaned + s.slice(copied, to);
}

/** File paths of two or more parts become "<path>". */
function scrubPaths(s: Uint16Array, to: number, out: Codes): void {
  let copied = 0;
  for (let i = 0; i < to; i++) {
    const c = s[i]!;
    let at = i;
    if (c === 126) at = i + 1; // "~"
    else if (isLetter(c) && i + 1 < to && s[i + 1] === 58) at = i + 2; // a drive, "C:"
    else if (!isSlash(c)) continue;
    let parts = 0;
    while (at + 1 < to && isSlash(s[at]!) && inPathPart(s[at + 1]!)) {
      at += 2;
      while (at < to && inPathPart(s[at]!)) at++;
      parts++;
    }
    if (parts < 2) continue;
    if (at < to && isSlash(s[at]!)) at++;
    out.copy(s, copied, i);
    out.text("<path>");
    copied = at;
    i = at - 1;
  }
  out.copy(s, copied, to);
}

/**
 * What one quoting step leaves open at the end of a cleaned stretch that stops
 * before the message does: where it put each replacement (input start and end,
 * output start and end, in fours) and where in its output an opening mark
 * waits for a closing one that only the rest of the message can bring (-1:
 * none). Only the last stretch of a window is traced.
 */
class Trace {
  marks: number[] = [];
  open = -1;
  private message = "";
  private end = 0;
  private found: boolean | undefined;
  /** `closer` finds this step's closing mark, or a NUL, which counts as one: a class search is the fast one. */
  constructor(private readonly closer: RegExp) {}
  reset(message: string, end: number): void {
    this.marks.length = 0;
    this.open = -1;
    this.message = message;
    this.end = end;
    this.found = undefined;
  }
  /** Whether the rest of the message may hold this step's closing mark. */
  get closable(): boolean {
    if (this.found === undefined) {
      this.closer.lastIndex = this.end;
      this.found = this.closer.test(this.message);
      this.message = "";
    }
    return this.found;
  }
  /** Where input position `at` lands in this step's output (`shift`: where that output starts). */
  along(at: number, shift: number): number {
    let to = at + shift;
    const marks = this.marks;
    for (let k = 0; k < marks.length && marks[k]! <= at; k += 4) to = at < marks[k + 1]! ? marks[k + 2]! : marks[k + 3]! + (at - marks[k + 1]!);
    return to;
  }
}

/** Text between `open` and the next `close` becomes an ellipsis between them. */
function scrubBetween(s: Uint16Array, to: number, open: number, close: number, out: Codes, trace: Trace | null): void {
  let copied = 0;
  let i = 0;
  for (;;) {
    while (i < to && s[i] !== open) i++;
    if (i >= to) break;
    let end = i + 1;
    while (end < to && s[end] !== close) end++;
    if (end >= to) {
      if (trace?.closable) trace.open = out.length + (i - copied);
      break;
    }
    out.copy(s, copied, i);
    const at = out.length;
    out.push(open);
    out.push(0x2026);
    out.push(close);
    trace?.marks.push(i, end + 1, at, out.length);
    copied = i = end + 1;
  }
  out.copy(s, copied, to);
}

/**
 * Text between apostrophes on one line, the opening one not after a word
 * character and the closing one not before one: a short name stays, anything
 * else becomes an ellipsis.
 */
function scrubApostrophes(s: Uint16Array, to: number, out: Codes, trace: Trace | null): void {
  let copied = 0;
  let i = 0;
  for (;;) {
    while (i < to && s[i] !== 39) i++;
    if (i >= to) break;
    const start = i;
    if (start > 0 && isWord(s[start - 1]!)) {
      i = start + 1;
      continue;
    }
    // The closing apostrophe is the next one on the line.
    let end = start + 1;
    while (end < to && s[end] !== 39 && s[end] !== 10) end++;
    if (end >= to || s[end] === 10) {
      if (end >= to && trace?.closable) trace.open = out.length + (start - copied);
      i = end;
      continue;
    }
    if (end + 1 < to && isWord(s[end + 1]!)) {
      i = start + 1;
      continue;
    }
    let short = end - start - 1 >= 1 && end - start - 1 <= 40;
    for (let j = start + 1; short && j < end; j++) short = inShortName(s[j]!);
    if (!short) {
      out.copy(s, copied, start);
      const at = out.length;
      out.push(39);
      out.push(0x2026);
      out.push(39);
      trace?.marks.push(start, end + 1, at, out.length);
      copied = end + 1;
    }
    i = end + 1;
  }
  out.copy(s, copied, to);
}

const a = new Codes(16);
const b = new Codes(16);
const out = new Codes(16);
// The quoting steps in their order: "…", “…”, ‘…’ and apostrophes.
const traces = [new Trace(/["\0]/g), new Trace(/[\u201d\0]/g), new Trace(/[\u2019\0]/g), new Trace(/['\0]/g)] as const;

/** Cleans `message` from `from` to `to` into `result`; with `traced`, records what stays open at `to`. */
function scrubPiece(message: string, from: number, to: number, result: Codes, traced: boolean): void {
  a.reset(to - from + 64);
  b.reset(to - from + 64);
  const [straight, curly, single, apostrophes] = traced ? traces : [null, null, null, null];
  const mailed = scrubEmails(message, from, to);
  a.copyText(mailed, 0, mailed.length);
  scrubPaths(a.data, a.length, b);
  a.length = 0;
  scrubBetween(b.data, b.length, 0x22, 0x22, a, straight); // "…"
  b.length = 0;
  scrubBetween(a.data, a.length, 0x201c, 0x201d, b, curly); // “…”
  a.length = 0;
  scrubBetween(b.data, b.length, 0x2018, 0x2019, a, single); // ‘…’
  scrubApostrophes(a.data, a.length, result, apostrophes);
}

// Where a web address ends, and where any cleaning step's match ends.
const addressEnd = /[\s"'<>()]/g;
const addressEndOnce = /[\s"'<>()]/;

/**
 * Cleans `message` up to `end` into `out` and says how much of the result
 * holds whatever the rest of the message says: all of it when `end` is the
 * message's end, else up to the first mark a quoting step left open that the
 * rest could still close (`end` must be a place `windowEnd` chose).
 */
function scrubUpTo(whole: string, end: number): number {
  // No address straddles `end`, so the addresses are those of the text before it.
  const message = end >= whole.length ? whole : whole.slice(0, end);
  let at = 0;
  let from = 0;
  // A web address: a letter, letters, digits, "_", "+", "." or "-", then "://" and what follows up to its end.
  for (;;) {
    const mark = message.indexOf("://", from);
    if (mark < 0 || mark + 3 > end) break;
    let start = mark;
    while (start > from && isSchemeChar(message.charCodeAt(start - 1))) start--;
    while (start < mark && !isLetter(message.charCodeAt(start))) start++;
    if (start === mark) {
      from = mark + 1;
      continue;
    }
    addressEnd.lastIndex = mark + 3;
    const stop = addressEnd.exec(message);
    const addressStop = stop === null ? message.length : stop.index;
    scrubPiece(message, at, start, out, false);
    out.text(scrubAddress(message.slice(start, addressStop)));
    at = from = addressStop;
    if (out.length >= longestMessage) return out.length;
  }
  const pieceStart = out.length;
  const complete = end >= whole.length;
  for (const trace of traces) trace.reset(whole, end);
  scrubPiece(message, at, end, out, !complete);
  if (complete) return out.length;
  // Carry each open mark through the later steps to where it lands in the result.
  let settled = out.length;
  traces.forEach((trace, k) => {
    if (trace.open < 0) return;
    let place = trace.open;
    for (let later = k + 1; later < traces.length; later++) place = traces[later]!.along(place, later === traces.length - 1 ? pieceStart : 0);
    settled = Math.min(settled, place);
  });
  return settled;
}

const schemeStop = /[^A-Za-z0-9_+.-]/g;
const domainStop = /[\s"'<>()@]/g;
const domainDot = /\.[A-Za-z]{2}/;
const localStop = /[\s"'<>()@]/;

/** Where the next match of the global `pattern` at or after `from` starts, or `otherwise`. */
function nextMatch(pattern: RegExp, text: string, from: number, otherwise: number): number {
  pattern.lastIndex = from;
  const found = pattern.exec(text);
  return found === null ? otherwise : found.index;
}

/** Whether the domain after the "@" at `at` could end an e-mail address: it holds a dot with two letters after it. */
function domainMayEnd(message: string, at: number): boolean {
  const domainEnd = nextMatch(domainStop, message, at + 1, message.length);
  return domainDot.test(message.slice(at + 1, domainEnd));
}

/**
 * Whether no address, e-mail address or path of the word from `wordStart` on
 * holds both the characters before and after `at`, and none is decided by a
 * character on the far side. All but the word's start are native searches
 * that stop near the cut, so a long word costs little.
 */
function cutsCleanly(message: string, at: number, wordStart: number): boolean {
  // An address runs from its scheme to the word's end: none may start before the cut or have a
  // scheme reaching back across it (a scheme run ends at its "://").
  const markBefore = message.lastIndexOf("://", at - 1);
  if (markBefore >= wordStart || message.startsWith("://", nextMatch(schemeStop, message, at, message.length))) return false;
  // An e-mail address's domain runs to the next "@", and its local part back to the last one, within the word.
  const before = message.lastIndexOf("@", at - 1);
  if (before >= wordStart && domainMayEnd(message, before)) return false;
  const after = message.indexOf("@", at);
  if (after >= 0 && domainMayEnd(message, after) && !localStop.test(message.slice(at, after))) return false;
  // A path goes on across a cut only from a slash, "~" or drive before it.
  const left = message.charCodeAt(at - 1);
  const right = message.charCodeAt(at);
  if (isSlash(left) && isSlash(right)) return true;
  if (left === 126 || left === 58 || right === 58) return false;
  return Math.max(message.lastIndexOf("/", at - 1), message.lastIndexOf("\\", at - 1)) < wordStart;
}

/**
 * Where to stop cleaning when at least `want` characters are wanted: the first
 * white space, quotation mark, apostrophe, angle bracket or parenthesis at or
 * after `want` (or the end), or `want` itself when it falls inside a word
 * where `cutsCleanly` holds.
 *
 * Why the cleaned text up to such a place is the start of the whole
 * message's: addresses, e-mail addresses and paths never hold those
 * characters and are decided by their own word alone, so none straddles the
 * place, and inside a word `cutsCleanly` makes sure of the same. The quoting
 * steps can still pair a mark before the place with one after it;
 * `scrubUpTo` reports the result as settled only up to the first such mark
 * whose closing mark the rest of the message may hold. The apostrophe step
 * looks one character past a closing apostrophe; at such a place that
 * character is no word character, or the one before the place is no
 * apostrophe.
 */
function windowEnd(message: string, want: number): number {
  if (want >= message.length) return message.length;
  const near = message.slice(want, want + 256).search(addressEndOnce);
  if (near >= 0) return want + near;
  let wordStart = want;
  while (wordStart > 0 && !endsAddress(message.charCodeAt(wordStart - 1))) wordStart--;
  if (want > wordStart && cutsCleanly(message, want, wordStart)) return want;
  return nextMatch(addressEnd, message, want, message.length);
}

// The first stretch cleaned; it doubles while the settled result is shorter than what is kept.
const firstWindow = 2048;

/**
 * The message as it may be kept: its first 500 characters once cleaned. Only
 * a stretch from its start is cleaned, longer and longer until what is kept
 * can no longer change (see `windowEnd`); a message that never settles is
 * cleaned whole.
 */
export function scrubMessage(message: string): string {
  try {
    for (let want = firstWindow; ; ) {
      const end = windowEnd(message, want);
      out.reset(Math.min(end + 64, 1 << 16));
      const settled = scrubUpTo(message, end);
      if (settled >= longestMessage || end >= message.length) return out.toString(longestMessage);
      want = 2 * end;
    }
  } finally {
    for (const codes of [a, b, out]) codes.shrink();
    for (const trace of traces) trace.reset("", 0);
  }
}

/** The same as `scrubMessage`, cleaning the whole message at once. */
export function scrubWholeMessage(message: string): string {
  try {
    out.reset(Math.min(message.length + 64, 1 << 16));
    scrubUpTo(message, message.length);
    return out.toString(longestMessage);
  } finally {
    for (const codes of [a, b, out]) codes.shrink();
  }
}
