import { invoke } from "../../framework/page/index";
import { inApp } from "../base/platform";
import { keychainState } from "./keychain-state";
import { tokenOrigin } from "../base/origin";

// The session token of the signed-in account. Inside the desktop program it
// lives in the system keychain as "<origin> <token>"; a copy in web storage is
// only for a keychain that can't be used, and only when the user chose so.
// The web pages send no token: their session is the service's cookie.

const webKey = "cloud.token";
const impersonationKey = "cloud.impersonation";

/** The token in a stored text, when the text belongs to `origin`. */
export function parseTokenText(text: string | null | undefined, origin: string): string | null {
  if (typeof text !== "string") return null;
  const blank = text.lastIndexOf(" ");
  if (blank <= 0) return null;
  if (text.slice(0, blank) !== origin) return null;
  const token = text.slice(blank + 1);
  return token === "" ? null : token;
}

export const tokenText = (origin: string, token: string) => `${origin} ${token}`;

function readWeb(): string | null {
  try {
    return localStorage.getItem(webKey);
  } catch {
    return null;
  }
}

function writeWeb(text: string): void {
  try {
    localStorage.setItem(webKey, text);
  } catch {
    // dropped: the token lasts for this run
  }
}

function deleteWeb(): void {
  try {
    localStorage.removeItem(webKey);
  } catch {
    // nothing to delete
  }
}

let impersonation: string | null = (() => {
  try {
    return sessionStorage.getItem(impersonationKey);
  } catch {
    return null;
  }
})();

/** An operator's view-as token, or null. */
export function impersonationToken(): string | null {
  return impersonation;
}

export function setImpersonationToken(token: string | null): void {
  impersonation = token;
  try {
    if (token === null) sessionStorage.removeItem(impersonationKey);
    else sessionStorage.setItem(impersonationKey, token);
  } catch {
    // It lasts for this page.
  }
}

const isPhone = () => inApp() && !keychainState.applies;

let cache: { origin: string; token: string | null } | null = null;
// Raised by every store, so a load that finishes later never overwrites it.
let stored = 0;
const loading = new Map<string, Promise<string | null>>();

// Each may wait on the system's own password window (a keyring to create or unlock).
const keychainGet = () => keychainState.waitOn(invoke<string | null>("session_token_get"));
const keychainSet = (text: string) => keychainState.waitOn(invoke<null>("session_token_set", { token: text }));
const keychainDelete = () => keychainState.waitOn(invoke<null>("session_token_delete"));

async function loadOnPhone(origin: string): Promise<string | null> {
  try {
    return parseTokenText(await keychainGet(), origin);
  } catch {
    return parseTokenText(readWeb(), origin);
  }
}

async function loadOnDesktop(origin: string): Promise<string | null> {
  const web = readWeb();
  if (!keychainState.unavailable) {
    let answered = false;
    let text: string | null = null;
    try {
      text = await keychainGet();
      answered = true;
      keychainState.worked();
    } catch (error) {
      keychainState.failed(error);
    }
    if (answered) {
      if (web === null) return parseTokenText(text, origin);
      if (text !== null) {
        deleteWeb();
        return parseTokenText(text, origin);
      }
      try {
        await keychainSet(web);
        deleteWeb();
        return parseTokenText(web, origin);
      } catch (error) {
        keychainState.failed(error);
      }
    }
  }
  const token = parseTokenText(web, origin);
  if (web !== null && !keychainState.keepUnencrypted) {
    deleteWeb();
    if (token !== null) keychainState.found("token");
  }
  return token;
}

async function load(origin: string): Promise<string | null> {
  const before = stored;
  const token = await (isPhone() ? loadOnPhone(origin) : loadOnDesktop(origin));
  if (stored === before) cache = { origin, token };
  return cache?.origin === origin ? cache.token : token;
}

/** The bearer token to send, or null. */
export function sessionToken(): Promise<string | null> {
  if (impersonation !== null) return Promise.resolve(impersonation);
  if (!inApp()) return Promise.resolve(null);
  const origin = tokenOrigin();
  if (cache?.origin === origin) return Promise.resolve(cache.token);
  let running = loading.get(origin);
  if (!running) {
    running = load(origin).finally(() => loading.delete(origin));
    loading.set(origin, running);
  }
  return running;
}

/** Keeps a new token (from a sign-in or a rotation), or forgets it on null. */
export async function storeSessionToken(token: string | null): Promise<void> {
  if (!inApp()) return;
  const origin = tokenOrigin();
  cache = { origin, token };
  stored++;
  const write = () => (token === null ? keychainDelete() : keychainSet(tokenText(origin, token)));
  if (isPhone()) {
    try {
      await write();
      deleteWeb();
    } catch {
      if (token === null) deleteWeb();
      else writeWeb(tokenText(origin, token));
    }
    return;
  }
  if (!keychainState.unavailable) {
    try {
      await write();
      keychainState.worked();
      deleteWeb();
      return;
    } catch (error) {
      keychainState.failed(error);
    }
  }
  if (token !== null && keychainState.keepUnencrypted) {
    writeWeb(tokenText(origin, token));
    return;
  }
  deleteWeb();
  if (token !== null) keychainState.hold();
}

/** Loads the token ahead of need, so that screens know about the keychain before they show it. */
export async function prepareSessionToken(): Promise<void> {
  if (!inApp() || impersonation !== null) return;
  await sessionToken().catch(() => null);
}

/** The same as `prepareSessionToken`. */
export const preloadSessionToken = prepareSessionToken;

keychainState.onKeepChange((on) => {
  if (!keychainState.unavailable) return;
  if (!on) deleteWeb();
  else if (cache?.token) writeWeb(tokenText(cache.origin, cache.token));
});
