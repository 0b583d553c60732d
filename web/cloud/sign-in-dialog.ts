import "@shoelace-style/shoelace/dist/components/alert/alert.js";
import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import type SlCheckbox from "@shoelace-style/shoelace/dist/components/checkbox/checkbox.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlInput from "@shoelace-style/shoelace/dist/components/input/input.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { appTarget, inApp } from "../base/platform";
import { Tracking } from "../base/reactive";
import { screens } from "../base/screens";
import { websiteOrigin } from "../base/site";
import { t } from "../i18n/index";
import { accountStore, SignInCancelled, type Signups } from "./account-store";
import { CloudError, errorText } from "./errors";
import { keychainState } from "./keychain-state";
import "./keychain-note";
import { cloudRequest } from "./request";
import { prepareSessionToken } from "./session-token";

// The sign-in dialog: e-mail and password with two-step codes, sign-up,
// password reset, the waitlist, and sign-in with a provider.

export type SignInMode = "signIn" | "signUp" | "twoStep" | "reset" | "waitlist" | "notHere";

const PROVIDERS: Record<string, string> = { google: "Google", microsoft: "Microsoft", apple: "Apple" };

let providersLoad: Promise<string[]> | null = null;

function loadProviders(): Promise<string[]> {
  providersLoad ??= cloudRequest<{ social?: unknown } | null>("GET", "/v1/sign-in/options").then(
    (answer) => {
      const list = Array.isArray(answer?.social) ? answer.social.filter((name): name is string => typeof name === "string" && name in PROVIDERS) : [];
      return appTarget() === "ios" && !list.includes("apple") ? [] : list;
    },
    () => [],
  );
  return providersLoad;
}

const trimmedCode = (code: string) => code.replace(/\s+/g, "");

let dialog: SignInDialogElement | null = null;
// An open asked for before the main page placed its dialog (at the page's start).
let waiting: [SignInMode, string | undefined, string | undefined] | null = null;

/** The main page's sign-in dialog; other screens open it through this. */
export const SignInDialog = {
  /** Whether this page has the sign-in dialog (the main page places it as it starts). */
  get mounted(): boolean {
    return dialog !== null || customElements.get("velmora-sign-in-dialog") !== undefined;
  },
  open(mode: SignInMode = "signIn", invite?: string, reason?: string): void {
    if (dialog) void dialog.open(mode, invite, reason);
    else waiting = [mode, invite, reason];
  },
};

@customElement("velmora-sign-in-dialog")
export class SignInDialogElement extends Tracking(LitElement) {
  static override styles = css`
    form {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-small);
    }
    p {
      margin: 0;
    }
    .providers {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-x-small);
    }
    .or,
    .small {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    .or {
      text-align: center;
    }
    .links {
      display: flex;
      flex-wrap: wrap;
      gap: var(--sl-spacing-x-small) var(--sl-spacing-medium);
      font-size: var(--sl-font-size-small);
    }
    .link {
      background: none;
      border: none;
      padding: 0;
      color: var(--sl-color-primary-600);
      cursor: pointer;
      font: inherit;
      text-decoration: underline;
    }
    .error {
      color: var(--sl-color-danger-700);
    }
  `;

  @query("sl-dialog") private dialogElement!: SlDialog;
  @state() mode: SignInMode = "signIn";
  @state() private reason = "";
  @state() private providers: string[] = [];
  @state() private signups: Signups | null = null;
  @state() private busy = false;
  @state() private browserWait = false;
  @state() private tried = false;
  @state() private failure = "";
  @state() private done = "";
  @state() private codeSent = false;
  @state() private backup = false;
  @state() private residence = false;
  @state() private name = "";
  @state() private email = "";
  @state() private password = "";
  @state() private invite = "";
  @state() private code = "";
  #attempt = 0;

  override connectedCallback(): void {
    super.connectedCallback();
    dialog = this;
    if (waiting) {
      const [mode, invite, reason] = waiting;
      waiting = null;
      void this.updateComplete.then(() => this.open(mode, invite, reason));
    } else if (!inApp()) this.#openOnReturnedError();
  }

  override disconnectedCallback(): void {
    super.disconnectedCallback();
    if (dialog === this) dialog = null;
  }

  /** Shows the dialog in `mode`, with everything typed before cleared. */
  async open(mode: SignInMode = "signIn", invite?: string, reason?: string): Promise<void> {
    this.#attempt++;
    Object.assign(this, {
      mode,
      invite: invite ?? "",
      reason: reason ?? "",
      busy: false,
      browserWait: false,
      tried: false,
      failure: "",
      done: "",
      codeSent: false,
      backup: false,
      residence: false,
      name: "",
      email: "",
      password: "",
      code: "",
    });
    const [providers, signups] = await Promise.all([loadProviders(), accountStore.signups().catch(() => null), prepareSessionToken()]);
    this.providers = providers;
    this.signups = signups;
    if (signups && signups.offeredHere === false && this.mode === "signUp") this.mode = "notHere";
    await this.updateComplete;
    await this.dialogElement.show();
  }

  /** The web build comes back from a provider with `signin=error` when the sign-in failed there. */
  #openOnReturnedError(): void {
    if (typeof location === "undefined") return;
    const url = new URL(location.href);
    if (url.searchParams.get("signin") !== "error") return;
    const description = url.searchParams.get("error_description");
    for (const name of ["signin", "error", "error_description"]) url.searchParams.delete(name);
    history.replaceState(history.state, "", url.pathname + url.search + url.hash);
    void this.open("signIn").then(() => (this.failure = description || t("That sign-in didn't work. Try again, or use your email.")));
  }

  #title(): string {
    switch (this.mode) {
      case "signUp":
        return t("Make an account");
      case "reset":
        return t("Set a new password");
      case "notHere":
        return t("Not available in your country yet");
      case "waitlist":
        return t("Join the waitlist");
      default:
        return t("Sign in");
    }
  }

  #mainButton(): string {
    switch (this.mode) {
      case "signUp":
        return t("Make account");
      case "reset":
        return this.codeSent ? t("Set password") : t("Send a code");
      case "notHere":
        return t("Let me know");
      case "waitlist":
        return t("Join");
      default:
        return t("Sign in");
    }
  }

  get #closedSignups(): boolean {
    return this.signups?.mode === "closed";
  }

  get #needsCode(): boolean {
    return this.signups !== null && (this.signups.mode === "invite" || this.signups.accepting === false);
  }

  /** The first rule the form breaks, or null. */
  validation(): string | null {
    const mode = this.mode;
    if (mode === "twoStep" && this.backup) return this.code.trim() === "" ? t("Enter one of your backup codes.") : null;
    if (mode === "twoStep") return trimmedCode(this.code).length === 6 ? null : t("Enter the 6-digit code from your authenticator app.");
    if (mode === "signUp") {
      if (!this.residence) return t("Check the box if you live in the US or Canada.");
      if (this.name.trim() === "") return t("Enter your name.");
    }
    if (!this.email.includes("@")) return t("Enter your email address.");
    if (mode === "waitlist" || mode === "notHere" || (mode === "reset" && !this.codeSent)) return null;
    if (mode === "reset") return this.code.trim().length === 6 ? null : t("Enter the 6-digit code from the email.");
    if (mode === "signIn" && this.password === "") return t("Enter your password.");
    if (this.password.length < 8) return t("The password needs at least 8 characters.");
    return null;
  }

  get #noteShown(): boolean {
    const where = this.mode === "signIn" || this.mode === "signUp" || this.mode === "twoStep" || (this.mode === "reset" && this.codeSent);
    return where && keychainState.applies && keychainState.unavailable;
  }

  async #submit(event?: Event): Promise<void> {
    event?.preventDefault();
    if (this.busy || this.done) return;
    this.tried = true;
    this.failure = "";
    if (this.validation() !== null) return;
    if (this.#noteShown) keychainState.tell();
    const attempt = ++this.#attempt;
    this.busy = true;
    const email = this.email.trim();
    try {
      switch (this.mode) {
        case "waitlist":
        case "notHere":
          await accountStore.joinWaitlist(email);
          if (attempt !== this.#attempt) return;
          this.done =
            this.mode === "waitlist"
              ? t("You're on the list. We'll write to {email.trim()} when there's room.", [email])
              : t("Thanks. We'll write to {email.trim()} when accounts open where you are.", [email]);
          break;
        case "reset":
          if (!this.codeSent) {
            await accountStore.requestReset(email);
            if (attempt !== this.#attempt) return;
            this.codeSent = true;
            this.tried = false;
          } else {
            const step = await accountStore.resetPassword(email, this.code.trim(), this.password);
            if (attempt !== this.#attempt) return;
            if (step === "code") this.#toTwoStep();
            else this.#close();
          }
          break;
        case "twoStep":
          await accountStore.finishSignIn(this.code.trim(), this.backup);
          if (attempt !== this.#attempt) return;
          this.#close();
          break;
        case "signIn": {
          const step = await accountStore.signIn(email, this.password);
          if (attempt !== this.#attempt) return;
          if (step === "code") this.#toTwoStep();
          else this.#close();
          break;
        }
        case "signUp": {
          const invite = this.invite.trim();
          await accountStore.signUp({ name: this.name.trim(), email, password: this.password, ...(invite ? { inviteCode: invite } : {}) });
          if (attempt !== this.#attempt) return;
          this.#close();
          if (screens.mainView !== "account") void screens.open("account");
          break;
        }
      }
    } catch (error) {
      if (attempt !== this.#attempt) return;
      this.#failed(error);
    } finally {
      if (attempt === this.#attempt) this.busy = false;
    }
  }

  #toTwoStep(): void {
    this.mode = "twoStep";
    this.code = "";
    this.backup = false;
    this.tried = false;
  }

  #failed(error: unknown): void {
    if (error instanceof CloudError) {
      if (error.code === "signups_full" || error.code === "signups_closed") this.mode = "waitlist";
      if (error.code === "not_offered_here") {
        this.mode = "notHere";
        return;
      }
      if (this.mode === "twoStep" && (error.code === "INVALID_TWO_FACTOR_COOKIE" || error.code === "TOO_MANY_ATTEMPTS_REQUEST_NEW_CODE"))
        this.mode = "signIn";
    }
    this.failure = errorText(error);
  }

  async #provider(provider: string): Promise<void> {
    if (this.busy) return;
    if (this.mode === "signUp" && !this.residence) {
      this.tried = true;
      this.failure = t("Check the box if you live in the US or Canada.");
      return;
    }
    this.failure = "";
    if (!inApp()) {
      await this.#providerOnTheWeb(provider);
      return;
    }
    const attempt = ++this.#attempt;
    const wasSignUp = this.mode === "signUp";
    const ios = appTarget() === "ios";
    this.busy = true;
    this.browserWait = !ios;
    try {
      if (provider === "apple" && ios) await accountStore.signInWithApple();
      else await accountStore.signInThroughBrowser(provider);
      if (attempt !== this.#attempt) return;
      this.#close();
      if (wasSignUp && screens.mainView !== "account") void screens.open("account");
    } catch (error) {
      if (attempt !== this.#attempt || error instanceof SignInCancelled) return;
      if (error instanceof CloudError && error.code === "not_offered_here") this.mode = "notHere";
      else if (error instanceof CloudError && error.code === "account_not_linked")
        this.failure = t(
          "There's already an account with this email, but the email isn't confirmed yet. Sign in with your password and confirm your email. After that, you can sign in this way too.",
        );
      else this.failure = errorText(error) || t("That sign-in didn't work. Try again, or use your email.");
    } finally {
      if (attempt === this.#attempt) {
        this.busy = false;
        this.browserWait = false;
      }
    }
  }

  async #providerOnTheWeb(provider: string): Promise<void> {
    this.busy = true;
    try {
      const back = new URL(location.href);
      back.searchParams.set("signin", "done");
      const answer = await cloudRequest<{ url?: string } | null>("POST", "/api/auth/sign-in/social", {
        provider,
        callbackURL: back.href,
        errorCallbackURL: `${location.origin}/?signin=error`,
      });
      if (answer?.url) location.assign(answer.url);
    } catch (error) {
      this.failure = errorText(error);
    } finally {
      this.busy = false;
    }
  }

  #close(): void {
    this.busy = false;
    void this.dialogElement.hide();
  }

  #onRequestClose(event: Event): void {
    if (event.target !== event.currentTarget) return;
    if (this.busy && !this.browserWait) {
      event.preventDefault();
      return;
    }
    if (this.browserWait) {
      // Closing gives up the browser sign-in; its late link is then dropped.
      this.#attempt++;
      this.busy = false;
      this.browserWait = false;
      accountStore.cancelBrowserSignIn();
    }
  }

  #switch(mode: SignInMode): void {
    this.#attempt++;
    this.busy = false;
    this.browserWait = false;
    accountStore.cancelBrowserSignIn();
    this.mode = mode;
    this.tried = false;
    this.failure = "";
    this.codeSent = false;
    this.code = "";
    this.backup = false;
  }

  #input(field: "name" | "email" | "password" | "invite" | "code") {
    return (event: Event) => {
      this[field] = (event.target as SlInput).value;
    };
  }

  #link(text: string, run: () => void, name: string) {
    return html`<button type="button" class="link" data-link=${name} @click=${run}>${text}</button>`;
  }

  #providersBlock() {
    if (this.providers.length === 0 || (this.mode !== "signIn" && this.mode !== "signUp")) return nothing;
    return html`<div class="providers">
        ${this.providers.map(
          (provider) =>
            html`<sl-button data-provider=${provider} ?disabled=${this.busy} @click=${() => void this.#provider(provider)}
              >${t("Continue with {provider}", [PROVIDERS[provider]])}</sl-button
            >`,
        )}
      </div>
      <div class="or">${t("or with your email")}</div>`;
  }

  #fields() {
    const mode = this.mode;
    if (this.done) return html`<p class="done">${this.done}</p>`;
    const parts = [];
    if (mode === "signUp") {
      parts.push(html`<sl-checkbox
          name="residence"
          ?checked=${this.residence}
          @sl-change=${(event: Event) => (this.residence = (event.target as SlCheckbox).checked)}
          >${t("I live in the US or Canada")}</sl-checkbox
        >
        <div class="small">
          ${this.#link(t("Somewhere else?"), () => this.#switch("notHere"), "not-here")} ${t("Accounts there are coming soon")}${t(
            ". The app works without one.",
          )}
        </div>`);
      if (this.#closedSignups) parts.push(html`<p class="closed">${t("Sign-ups are closed for now. Join the waitlist instead.")}</p>`);
      parts.push(html`<sl-input name="name" label=${t("Name")} autocomplete="name" .value=${this.name} @sl-input=${this.#input("name")}></sl-input>`);
    }
    if (mode === "notHere") {
      const places = this.signups?.places || t("the United States and Canada");
      parts.push(html`<p>${t("Velmora accounts are open in {places} for now. Sign-ups in more places are coming soon.", [places])}</p>
        <p>
          ${t(
            "You can still use the app without an account. Recording, the prompter, editing, captions and exporting are free, and your work stays on your device.",
          )}
        </p>
        <p>${t("Want an account? Leave your email and we'll write when accounts open where you are. We won't send anything else.")}</p>`);
    }
    if (mode === "waitlist") parts.push(html`<p>${t("Leave your email and we'll write when there's room. We won't send anything else.")}</p>`);
    if (mode === "reset")
      parts.push(
        html`<p>
          ${this.codeSent
            ? t(
                "If there's an account for {email.trim()}, a code is on its way. The code works for 10 minutes, and setting a new password signs you out everywhere else.",
                [this.email.trim()],
              )
            : t("We'll email you a 6-digit code to set a new password.")}
        </p>`,
      );
    if (mode === "twoStep") {
      parts.push(html`<p>
          ${this.backup
            ? t("Enter one of the backup codes you saved when you turned on two-step sign-in. Each one works once.")
            : t("This account uses two-step sign-in. Enter the 6-digit code your authenticator app shows for Velmora.")}
        </p>
        <sl-input
          name="code"
          label=${this.backup ? t("Backup code") : t("Code")}
          autocomplete="one-time-code"
          .value=${this.code}
          @sl-input=${this.#input("code")}
        ></sl-input>
        <div class="links">
          ${this.#link(this.backup ? t("Use the authenticator app") : t("Use a backup code instead"), () => {
            this.backup = !this.backup;
            this.code = "";
            this.tried = false;
          }, "backup")}
          <span>${t("Wrong account?")} ${this.#link(t("Start over"), () => this.#switch("signIn"), "start-over")}</span>
        </div>`);
    } else {
      parts.push(
        html`<sl-input
          name="email"
          type="email"
          label=${t("Email")}
          autocomplete="email"
          ?disabled=${mode === "reset" && this.codeSent}
          .value=${this.email}
          @sl-input=${this.#input("email")}
        ></sl-input>`,
      );
    }
    if (mode === "reset" && this.codeSent)
      parts.push(
        html`<sl-input name="code" label=${t("Code")} autocomplete="one-time-code" .value=${this.code} @sl-input=${this.#input("code")}></sl-input>`,
      );
    if (mode === "signIn" || mode === "signUp" || (mode === "reset" && this.codeSent))
      parts.push(
        html`<sl-input
          name="password"
          type="password"
          password-toggle
          label=${mode === "reset" ? t("New password") : t("Password")}
          help-text=${mode === "signIn" ? "" : t("At least 8 characters.")}
          autocomplete=${mode === "signIn" ? "current-password" : "new-password"}
          .value=${this.password}
          @sl-input=${this.#input("password")}
        ></sl-input>`,
      );
    if (mode === "signUp") {
      parts.push(html`<sl-input
          name="invite"
          label=${this.#needsCode
            ? t("Invite code (needed unless your school or company already has access)")
            : t("Invite code (if you have one)")}
          placeholder="ABCD-1234-EFGH"
          help-text=${t(
            "Your organization or Velmora can give you one. With an address at a school or company that has access, you may not need one.",
          )}
          .value=${this.invite}
          @sl-input=${this.#input("invite")}
        ></sl-input>
        <p class="small">
          ${t("By making an account, you confirm that you're 13 or older and agree to the")}
          <a href=${new URL("/terms", websiteOrigin).href} target="_blank" rel="noopener">${t("terms")}</a> ${t("and")}
          <a href=${new URL("/privacy", websiteOrigin).href} target="_blank" rel="noopener">${t("privacy policy")}</a>.
        </p>`);
    }
    return parts;
  }

  #footerLinks() {
    if (this.done) return nothing;
    if (this.mode === "signIn")
      return html`<div class="links">
        ${this.#link(t("Forgot your password?"), () => this.#switch("reset"), "forgot")}
        <span>${t("No account yet?")} ${this.#link(t("Make one"), () => this.#switch("signUp"), "make-one")}</span>
      </div>`;
    return html`<div class="links">
      <span>${t("Have an account?")} ${this.#link(t("Sign in"), () => this.#switch("signIn"), "sign-in")}</span>
      ${this.mode === "signUp" && (this.#closedSignups || this.#needsCode)
        ? html`<span>${t("No code?")} ${this.#link(t("Join the waitlist"), () => this.#switch("waitlist"), "waitlist")}</span>`
        : nothing}
    </div>`;
  }

  override render() {
    const invalid = this.tried ? this.validation() : null;
    const message = invalid ?? this.failure;
    return html`<sl-dialog label=${this.#title()} @sl-request-close=${(event: Event) => this.#onRequestClose(event)}>
      <form @submit=${(event: Event) => void this.#submit(event)}>
        ${this.reason && !this.done ? html`<p class="reason">${this.reason}</p>` : nothing} ${this.done ? nothing : this.#providersBlock()}
        ${this.#fields()}
        ${this.browserWait ? html`<p class="wait">${t("Finish signing in with your browser. You'll come back to Velmora when you're done.")}</p>` : nothing}
        ${this.busy && keychainState.asking
          ? html`<p class="wait keyring" role="status">${t("Your system is asking for a keyring password in its own window. Answer it there to finish.")}</p>`
          : nothing}
        ${message ? html`<p class="error" role="alert">${message}</p>` : nothing}
        ${this.#noteShown && !this.done ? html`<velmora-keychain-note about="signIn"></velmora-keychain-note>` : nothing}
        ${this.#footerLinks()}
        <button type="submit" hidden></button>
      </form>
      ${this.done
        ? html`<sl-button slot="footer" variant="primary" @click=${() => this.#close()}>${t("Done")}</sl-button>`
        : html`<sl-button
            slot="footer"
            variant="primary"
            class="main"
            ?loading=${this.busy && !this.browserWait}
            ?disabled=${this.mode === "signUp" && this.#closedSignups}
            @click=${() => void this.#submit()}
            >${this.#mainButton()}</sl-button
          >`}
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-sign-in-dialog": SignInDialogElement;
  }
}
