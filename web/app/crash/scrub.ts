// Cleans a failure's message before it is kept: no file paths, e-mail
// addresses, quoted texts, queries, passwords or stream keys. Every step is a
// single forward scan over character codes, so a long hostile message costs
// time in proportion to its length.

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
const inPathPart = (c: number) => !(endsAddress(c) || isSlash(c) || c === 58);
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
  fill(text: string): this {
    this.reset(text.length);
    for (let i = 0; i < text.length; i++) this.data[i] = text.charCodeAt(i);
    this.length = text.length;
    return this;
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
  let authorityEnd = rest.length;
  for (let i = 0; i < rest.length; i++) {
    const c = rest.charCodeAt(i);
    if (c === 47 || c === 63 || c === 35 || c === 92) {
      authorityEnd = i;
      break;
    }
  }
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
function scrubEmails(s: Uint16Array, from: number, to: number, out: Codes): void {
  let copied = from;
  let runStart = from;
  for (let i = from; i < to; i++) {
    const c = s[i]!;
    if (c !== 64) {
      if (outsideEmail(c)) runStart = i + 1;
      continue;
    }
    // "@" after at least one character, with a domain after it.
    const local = Math.max(runStart, copied);
    runStart = i + 1;
    if (local === i) continue;
    let domainEnd = i + 1;
    while (domainEnd < to && !outsideEmail(s[domainEnd]!)) domainEnd++;
    // The last dot of the domain (not its first character) with two letters after it.
    let dot = -1;
    for (let j = domainEnd - 3; j > i + 1; j--) {
      if (s[j] === 46 && isLetter(s[j + 1]!) && isLetter(s[j + 2]!)) {
        dot = j;
        break;
      }
    }
    if (dot < 0) continue;
    let end = dot + 1;
    while (end < domainEnd && isLetter(s[end]!)) end++;
    out.copy(s, copied, local);
    out.text("<email>");
    copied = runStart = end;
    i = end - 1;
  }
  out.copy(s, copied, to);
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

/** Text between `open` and the next `close` becomes an ellipsis between them. */
function scrubBetween(s: Uint16Array, to: number, open: number, close: number, out: Codes): void {
  let copied = 0;
  let i = 0;
  for (;;) {
    while (i < to && s[i] !== open) i++;
    if (i >= to) break;
    let end = i + 1;
    while (end < to && s[end] !== close) end++;
    if (end >= to) break;
    out.copy(s, copied, i);
    out.push(open);
    out.push(0x2026);
    out.push(close);
    copied = i = end + 1;
  }
  out.copy(s, copied, to);
}

/**
 * Text between apostrophes on one line, the opening one not after a word
 * character and the closing one not before one: a short name stays, anything
 * else becomes an ellipsis.
 */
function scrubApostrophes(s: Uint16Array, to: number, out: Codes): void {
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
      out.push(39);
      out.push(0x2026);
      out.push(39);
      copied = end + 1;
    }
    i = end + 1;
  }
  out.copy(s, copied, to);
}

const source = new Codes(16);
const a = new Codes(16);
const b = new Codes(16);
const out = new Codes(16);

function scrubPiece(source: Uint16Array, from: number, to: number, result: Codes): void {
  a.reset(to - from + 64);
  b.reset(to - from + 64);
  scrubEmails(source, from, to, a);
  scrubPaths(a.data, a.length, b);
  a.length = 0;
  scrubBetween(b.data, b.length, 0x22, 0x22, a); // "…"
  b.length = 0;
  scrubBetween(a.data, a.length, 0x201c, 0x201d, b); // “…”
  a.length = 0;
  scrubBetween(b.data, b.length, 0x2018, 0x2019, a); // ‘…’
  scrubApostrophes(a.data, a.length, result);
}

/** The message as it may be kept: its first 500 characters once cleaned. */
export function scrubMessage(message: string): string {
  try {
    return scrubWith(source.fill(message), out.reset(Math.min(message.length + 64, 1 << 16)), message);
  } finally {
    for (const codes of [source, a, b, out]) codes.shrink();
  }
}

function scrubWith(s: Codes, out: Codes, message: string): string {  let at = 0;
  let from = 0;
  // A web address: a letter, letters, digits, "_", "+", "." or "-", then "://" and what follows up to its end.
  for (;;) {
    const mark = message.indexOf("://", from);
    if (mark < 0) break;
    let start = mark;
    while (start > from && isSchemeChar(s.data[start - 1]!)) start--;
    while (start < mark && !isLetter(s.data[start]!)) start++;
    if (start === mark) {
      from = mark + 1;
      continue;
    }
    let end = mark + 3;
    while (end < s.length && !endsAddress(s.data[end]!)) end++;
    scrubPiece(s.data, at, start, out);
    out.text(scrubAddress(message.slice(start, end)));
    at = from = end;
    if (out.length >= longestMessage) return out.toString(longestMessage);
  }
  scrubPiece(s.data, at, s.length, out);
  return out.toString(longestMessage);
}
