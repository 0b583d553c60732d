import { invoke, listen } from "../../framework/page/index";
import { openedUrlsEvent } from "../base/opened-links";
import { appTarget, inApp, isPhoneApp } from "../base/platform";
import { reactive } from "../base/reactive";
import { screens } from "../base/screens";
import { openExternal } from "../base/site";
import { appLanguage, t } from "../i18n/index";
import { CloudError, errorText } from "./errors";
import { cloudOrigin } from "../base/origin";
import { pkcePair } from "./pkce";
import { cloudRequest } from "./request";
import { impersonationToken, setImpersonationToken, storeSessionToken } from "./session-token";
import { parseSignInLink, type SignInResult } from "./sign-in-link";

// The signed-in account of this page, and every account flow the service offers.

export type AccountStatus = "checking" | "signedIn" | "signedOut" | "offline";

export interface AccountOrg {
  id: string;
  name: string;
  role: string;
  active: boolean;
  storage: { full: boolean; canUpload?: boolean; usedBytes?: number; perPersonBytes?: number | null };
  /** Whether the organization has a Video Library. */
  library?: boolean;
}

export interface AccountMe {
  user: {
    userId: string;
    name: string;
    email: string;
    picture?: string | null;
    twoFactor?: boolean;
    emailVerified?: boolean;
  };
  orgs: AccountOrg[];
  admin: boolean;
  library: unknown;
  impersonatedBy: unknown;
  mustConfirmEmail?: boolean;
  mustAgree?: boolean;
  sharingOff?: boolean;
  /** The user's own storage, when the account has any. */
  storage?: { quotaBytes: number; usedBytes: number } | null;
}

export interface PictureRecord {
  userId: string;
  version: string;
  url: string | null;
}

export interface Signups {
  mode: string;
  accepting: boolean;
  places: string | null;
  offeredHere: boolean;
}

export type SignInStep = "in" | "code";

/** A browser sign-in that ended without a result, or that the user turned down. */
export class SignInCancelled extends Error {
  override readonly name = "SignInCancelled";
  constructor() {
    super("Sign-in cancelled.");
  }
}

const accountKey = "cloud.account";
const pictureKey = "cloud.picture";

function readJson<T>(key: string): T | null {
  try {
    const text = localStorage.getItem(key);
    return text === null ? null : (JSON.parse(text) as T);
  } catch {
    return null;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // dropped: the next start checks again
  }
}

function remove(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // nothing stored
  }
}

function startsChecking(cached: AccountMe | null): boolean {
  if (cached) return true;
  if (inApp() || typeof location === "undefined") return false;
  return new URLSearchParams(location.search).get("signin") === "done";
}

const cachedAccount = readJson<AccountMe>(accountKey);
const state = reactive({
  me: cachedAccount,
  status: (startsChecking(cachedAccount) ? "checking" : "signedOut") as AccountStatus,
  error: null as string | null,
  pendingInvite: null as string | null,
  picture: readJson<PictureRecord>(pictureKey),
});

let lastRefresh = 0;
let twoFactorToken: string | null = null;

function twoFactorText(code: string): string | undefined {
  switch (code) {
    case "INVALID_CODE":
      return t("That code didn't work. Type the one your authenticator app shows now.");
    case "INVALID_BACKUP_CODE":
      return t("That backup code didn't work. Each backup code works only once, so check it or try another.");
    case "INVALID_TWO_FACTOR_COOKIE":
      return t("That took too long. Sign in again.");
    case "TOO_MANY_ATTEMPTS_REQUEST_NEW_CODE":
      return t("Too many tries. Sign in again.");
    case "ACCOUNT_TEMPORARILY_LOCKED":
      return t("Too many wrong codes. Wait 15 minutes, then sign in again.");
    case "INVALID_PASSWORD":
      return t("That password isn't right.");
    case "SESSION_NOT_FRESH":
      return t("You signed in on this device more than a day ago. Sign out and back in, then try again.");
    case "TOTP_ALREADY_ENABLED":
      return t("Two-step sign-in is already on.");
    default:
      return undefined;
  }
}

/** A two-step failure with the sentence that tells the user what to do. */
export function twoFactorError(error: unknown): unknown {
  if (!(error instanceof CloudError)) return error;
  const text = error.status === 429 ? t("Too many tries at once. Wait 10 seconds, then try again.") : twoFactorText(error.code);
  return text === undefined ? error : new CloudError(error.status, error.code, text, error.detail);
}

/** An e-mail code failure: a 404 means the service has no mail to send with. */
export function emailCodeError(error: unknown): unknown {
  if (error instanceof CloudError && error.status === 404)
    return new CloudError(404, "no_email", t("Velmora's servers can't send email yet, so there's no code to send. Write to us for help."), error.detail);
  return error;
}

async function mapped<T>(work: Promise<T>, map: (error: unknown) => unknown): Promise<T> {
  try {
    return await work;
  } catch (error) {
    throw map(error);
  }
}

const impersonated = (me: AccountMe | null) => Boolean(me?.impersonatedBy);

async function updatePicture(me: AccountMe): Promise<void> {
  const viewing = impersonated(me);
  const cached = state.picture;
  const version = me.user.picture;
  if (!version) {
    if (cached && cached.userId === me.user.userId) {
      state.picture = null;
      if (!viewing) remove(pictureKey);
    }
    return;
  }
  if (cached && cached.userId === me.user.userId && cached.version === version) return;
  try {
    const answer = await cloudRequest<{ picture?: string | null } | null>("GET", "/v1/me/picture");
    if (state.me?.user.userId !== me.user.userId) return;
    const record: PictureRecord = { userId: me.user.userId, version, url: typeof answer?.picture === "string" ? answer.picture : null };
    state.picture = record;
    if (!viewing) writeJson(pictureKey, record);
  } catch {
    // The menu shows the plain icon until the next refresh.
  }
}

function keep(answer: AccountMe): void {
  // Screens read the organization list; a service without organizations leaves it out.
  const me: AccountMe = { ...answer, orgs: Array.isArray(answer.orgs) ? answer.orgs : [] };
  state.me = me;
  if (!impersonated(me)) writeJson(accountKey, me);
  void updatePicture(me);
}

async function loadAccount(): Promise<void> {
  state.status = "checking";
  const me = await cloudRequest<AccountMe>("GET", "/v1/me");
  keep(me);
  state.status = "signedIn";
  state.error = null;
}

async function forget(): Promise<void> {
  state.me = null;
  state.status = "signedOut";
  state.error = null;
  remove(accountKey);
  state.picture = null;
  remove(pictureKey);
  setImpersonationToken(null);
  await storeSessionToken(null);
}

// One browser sign-in may wait for its deep link at a time.
let pending: ((result: SignInResult | null) => void) | null = null;
let listening: Promise<unknown> | null = null;

function settlePending(result: SignInResult | null): void {
  const settle = pending;
  pending = null;
  settle?.(result);
}

function listenForLinks(): void {
  if (listening) return;
  listening = listen<unknown>(openedUrlsEvent, (event) => {
    if (!pending || !Array.isArray(event.payload)) return;
    for (const url of event.payload) {
      const result = typeof url === "string" ? parseSignInLink(url) : null;
      if (result) {
        settlePending(result);
        return;
      }
    }
  }).catch((error: unknown) => {
    listening = null;
    console.warn("Couldn't listen for the sign-in link.", error);
  });
}

async function browserResult(provider: string, challenge: string): Promise<SignInResult | null> {
  const start = new URL("/api/auth/app-sign-in/start", cloudOrigin());
  start.search = new URLSearchParams({ provider, challenge }).toString();
  if (isPhoneApp()) {
    const answer = await invoke<{ url: string } | null>("plugin:sign-in|start", { url: start.href, scheme: "velmora" }).catch((error: unknown) => {
      throw new CloudError(0, "sign_in_sheet", errorText(error));
    });
    return answer ? parseSignInLink(answer.url) : null;
  }
  const result = new Promise<SignInResult | null>((resolve) => (pending = resolve));
  listenForLinks();
  try {
    await openExternal(start.href);
  } catch (error) {
    settlePending(null);
    throw new CloudError(0, "open_failed", errorText(error));
  }
  return result;
}

type AgreementDialog = () => Promise<boolean>;
let agreementDialog: AgreementDialog | null = null;

export const accountStore = {
  get status(): AccountStatus {
    return state.status;
  },
  get me(): AccountMe | null {
    return state.me;
  },
  get error(): string | null {
    return state.error;
  },
  get signedIn(): boolean {
    return state.me !== null;
  },
  get unconfirmed(): boolean {
    return Boolean(state.me?.mustConfirmEmail);
  },
  get mustAgree(): boolean {
    return Boolean(state.me?.mustAgree);
  },
  get sharingOff(): boolean {
    return Boolean(state.me?.sharingOff);
  },
  get impersonating(): unknown {
    return state.me?.impersonatedBy || null;
  },
  get picture(): string | null {
    const me = state.me;
    const record = state.picture;
    return me && me.user.picture && record && record.userId === me.user.userId ? record.url : null;
  },
  get pendingInvite(): string | null {
    return state.pendingInvite;
  },
  set pendingInvite(code: string | null) {
    state.pendingInvite = code;
  },

  /** Reloads the account; never rejects. */
  async refresh(): Promise<void> {
    if (state.me === null && state.status === "signedOut") return;
    lastRefresh = Date.now();
    try {
      keep(await cloudRequest<AccountMe>("GET", "/v1/me"));
      state.status = "signedIn";
      state.error = null;
    } catch (error) {
      if (error instanceof CloudError && error.status === 401) {
        if (impersonationToken() !== null) {
          setImpersonationToken(null);
          await this.refresh();
        } else {
          await forget();
        }
        return;
      }
      state.status = state.me ? "offline" : "signedOut";
      state.error = errorText(error);
    }
  },

  /** On the service's own web pages the browser's cookie may hold a session already: reads whose it is. Never rejects. */
  async checkSession(): Promise<void> {
    if (state.me) return this.refreshIfStale();
    try {
      await loadAccount();
    } catch {
      state.status = "signedOut";
    }
  },

  async refreshIfStale(maxAgeMs = 60_000): Promise<void> {
    if (Date.now() - lastRefresh > maxAgeMs) await this.refresh();
  },

  async signIn(email: string, password: string): Promise<SignInStep> {
    const answer = await cloudRequest<{ twoFactorRedirect?: boolean; twoFactorToken?: string } | null>("POST", "/api/auth/sign-in/email", {
      email,
      password,
    });
    if (answer?.twoFactorRedirect) {
      twoFactorToken = typeof answer.twoFactorToken === "string" ? answer.twoFactorToken : null;
      return "code";
    }
    await loadAccount();
    return "in";
  },

  async finishSignIn(code: string, backup: boolean): Promise<void> {
    const path = backup ? "/api/auth/two-factor/verify-backup-code" : "/api/auth/two-factor/verify-totp";
    const headers: Record<string, string> = twoFactorToken ? { "X-Velmora-Two-Factor": twoFactorToken } : {};
    await mapped(cloudRequest("POST", path, { code: code.replace(/\s+/g, "") }, headers), twoFactorError);
    twoFactorToken = null;
    await loadAccount();
  },

  async signInThroughBrowser(provider: string): Promise<void> {
    settlePending(null);
    const { verifier, challenge } = await pkcePair();
    const result = await browserResult(provider, challenge);
    if (!result || ("error" in result && result.error === "access_denied")) throw new SignInCancelled();
    if ("error" in result)
      throw new CloudError(403, result.error.toLowerCase(), result.description || t("That sign-in didn't work. Try again, or use your email."));
    await cloudRequest("POST", "/api/auth/app-sign-in/redeem", { code: result.code, verifier });
    await loadAccount();
  },

  /** Ends a browser sign-in that is still waiting, as if it had brought no result. */
  cancelBrowserSignIn(): void {
    settlePending(null);
  },

  async signInWithApple(): Promise<void> {
    const answer = await invoke<{ code: string; givenName?: string; familyName?: string } | null>("plugin:sign-in|apple").catch(
      (error: unknown) => {
        throw new CloudError(0, "sign_in_sheet", errorText(error));
      },
    );
    if (!answer) throw new SignInCancelled();
    const body: Record<string, string> = { code: answer.code };
    if (answer.givenName) body["firstName"] = answer.givenName;
    if (answer.familyName) body["lastName"] = answer.familyName;
    await cloudRequest("POST", "/api/auth/app-sign-in/apple", body);
    await loadAccount();
  },

  async signUp(details: { name: string; email: string; password: string; inviteCode?: string }): Promise<void> {
    await cloudRequest("POST", "/api/auth/sign-up/email", details);
    await loadAccount();
    if (details.inviteCode) {
      try {
        await cloudRequest("POST", "/v1/orgs/join", { code: details.inviteCode });
        await this.refresh();
      } catch {
        // The account exists; the Account page offers the code again.
      }
    }
  },

  async joinWaitlist(email: string): Promise<void> {
    await cloudRequest("POST", "/v1/waitlist", { email, platform: appTarget() ?? "web", language: appLanguage });
  },

  async signups(): Promise<Signups> {
    return cloudRequest<Signups>("GET", "/v1/signups");
  },

  async signOut(): Promise<void> {
    if (impersonationToken() !== null || impersonated(state.me)) {
      await this.stopImpersonating();
      return;
    }
    await cloudRequest("POST", "/api/auth/sign-out", {}).catch(() => {});
    await forget();
  },

  async sendVerification(): Promise<void> {
    await mapped(
      cloudRequest("POST", "/api/auth/email-otp/send-verification-otp", { email: state.me?.user.email ?? "", type: "email-verification" }),
      emailCodeError,
    );
  },

  async sendCurrentEmailCode(): Promise<void> {
    await this.sendVerification();
  },

  async confirmEmail(otp: string): Promise<void> {
    await mapped(cloudRequest("POST", "/api/auth/email-otp/verify-email", { email: state.me?.user.email ?? "", otp }), emailCodeError);
    await this.refresh();
  },

  async requestReset(email: string): Promise<void> {
    await mapped(cloudRequest("POST", "/api/auth/email-otp/request-password-reset", { email }), emailCodeError);
  },

  async resetPassword(email: string, otp: string, password: string): Promise<SignInStep> {
    await mapped(cloudRequest("POST", "/api/auth/email-otp/reset-password", { email, otp, password }), emailCodeError);
    return this.signIn(email, password);
  },

  async requestEmailChange(newEmail: string, otp: string): Promise<void> {
    await mapped(cloudRequest("POST", "/api/auth/email-otp/request-email-change", { newEmail, otp }), emailCodeError);
  },

  async changeEmail(newEmail: string, otp: string): Promise<void> {
    await mapped(cloudRequest("POST", "/api/auth/email-otp/change-email", { newEmail, otp }), emailCodeError);
    await this.refresh();
  },

  async rename(name: string): Promise<void> {
    await cloudRequest("POST", "/api/auth/update-user", { name });
    await this.refresh();
  },

  async changePassword(currentPassword: string, newPassword: string): Promise<void> {
    await cloudRequest("POST", "/api/auth/change-password", { currentPassword, newPassword, revokeOtherSessions: true });
    await this.refresh();
  },

  async startTwoFactor(password: string): Promise<{ totpURI: string; backupCodes: string[] }> {
    return mapped(cloudRequest<{ totpURI: string; backupCodes: string[] }>("POST", "/api/auth/two-factor/enable", { password }), twoFactorError);
  },

  async confirmTwoFactor(code: string): Promise<void> {
    await mapped(cloudRequest("POST", "/api/auth/two-factor/verify-totp", { code: code.replace(/\s+/g, "") }), twoFactorError);
    await this.refresh();
  },

  async stopTwoFactor(password: string): Promise<void> {
    await mapped(cloudRequest("POST", "/api/auth/two-factor/disable", { password }), twoFactorError);
    await this.refresh();
  },

  async newBackupCodes(password: string): Promise<string[]> {
    const answer = await mapped(
      cloudRequest<{ backupCodes: string[] }>("POST", "/api/auth/two-factor/generate-backup-codes", { password }),
      twoFactorError,
    );
    return answer.backupCodes;
  },

  async setPicture(picture: string | null): Promise<void> {
    if (picture === null) await cloudRequest("DELETE", "/v1/me/picture");
    else await cloudRequest("PUT", "/v1/me/picture", { picture });
    await this.refresh();
  },

  async exportData(): Promise<string> {
    return JSON.stringify(await cloudRequest("GET", "/v1/me/export"), null, 2);
  },

  async deleteAccount(): Promise<void> {
    await cloudRequest("DELETE", "/v1/me");
    await forget();
  },

  /** Joins an organization by its invite code; answers its name and what leaving it would mean. */
  async joinOrg(code: string): Promise<{ org: { id: string; name: string } | null; leaving: string | null }> {
    const answer = await cloudRequest<{ org?: { id: string; name: string } | null; leaving?: string | null } | null>("POST", "/v1/orgs/join", { code });
    await this.refresh();
    return { org: answer?.org ?? null, leaving: answer?.leaving ?? null };
  },

  async agreeToPolicy(): Promise<void> {
    await cloudRequest("POST", "/v1/me/policy");
    await this.refresh();
  },

  async impersonate(userId: string): Promise<void> {
    const answer = await cloudRequest<{ token: string }>("POST", `/v1/admin/users/${encodeURIComponent(userId)}/impersonate`);
    setImpersonationToken(answer.token);
    await this.refresh();
    void screens.open("account");
  },

  async stopImpersonating(): Promise<void> {
    await cloudRequest("POST", "/v1/impersonation/end").catch(() => {});
    setImpersonationToken(null);
    await this.refresh();
    if (state.me?.admin) void screens.open("admin");
    else screens.closeExtra();
  },

  /** Lets the acceptable-use dialog answer `agreeFirst`; the result unregisters it. */
  registerAgreementDialog(dialog: AgreementDialog): () => void {
    agreementDialog = dialog;
    return () => {
      if (agreementDialog === dialog) agreementDialog = null;
    };
  },

  /** Whether an upload may go ahead: true at once unless the account must agree to the policy first. */
  async agreeFirst(): Promise<boolean> {
    if (!this.mustAgree) return true;
    return agreementDialog ? agreementDialog() : false;
  },

  /** The text an upload screen shows in place of `error` when the account's state refused it, else null. */
  uploadRefusal(error: unknown): string | null {
    if (!(error instanceof CloudError)) return null;
    if (error.code === "sharing_off") {
      void this.refresh();
      return t("Your organization has turned off sharing from Velmora.");
    }
    if (error.code === "agree_first") {
      void this.refresh();
      return t("Agree to the acceptable use policy first.");
    }
    return null;
  },
};
