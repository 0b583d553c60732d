import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import "@shoelace-style/shoelace/dist/components/icon-button/icon-button.js";
import "@shoelace-style/shoelace/dist/components/input/input.js";
import "@shoelace-style/shoelace/dist/components/radio/radio.js";
import "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import type SlDialog from "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import type SlInput from "@shoelace-style/shoelace/dist/components/input/input.js";
import type SlRadioGroup from "@shoelace-style/shoelace/dist/components/radio-group/radio-group.js";
import type SlTextarea from "@shoelace-style/shoelace/dist/components/textarea/textarea.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, query, state } from "lit/decorators.js";
import { locale, t } from "../../i18n/index";
import { errorText } from "../errors";
import { linkCalls, type LinkAccess } from "./links";

// "Who can watch" a link: anyone with it, or only invited people and holders
// of an access code.


function shortDate(at: string | number): string {
  const date = new Date(at);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleDateString(locale(), { year: "numeric", month: "short", day: "numeric" });
}

@customElement("velmora-who-can-watch-dialog")
export class WhoCanWatchDialog extends LitElement {
  static override styles = css`
    section {
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-x-small);
      margin-top: var(--sl-spacing-large);
    }
    h3 {
      margin: 0;
      font-size: var(--sl-font-size-medium);
    }
    p {
      margin: 0;
    }
    .note,
    .meta {
      color: var(--sl-color-neutral-600);
      font-size: var(--sl-font-size-small);
    }
    ul {
      list-style: none;
      padding: 0;
      margin: 0;
    }
    li {
      display: flex;
      align-items: center;
      gap: var(--sl-spacing-small);
    }
    li .what {
      flex: 1;
      min-width: 0;
    }
    .row {
      display: flex;
      gap: var(--sl-spacing-small);
      align-items: flex-end;
    }
    .error {
      color: var(--sl-color-danger-700);
    }
  `;

  @query("sl-dialog") private dialog!: SlDialog;
  @state() private token = "";
  @state() private linkTitle: string | null = null;
  @state() private record: LinkAccess | null = null;
  @state() private failure = "";
  @state() private busy = false;
  @state() private emails = "";
  @state() private code = "";
  @state() private uses = "";
  #closed: (() => void) | null = null;

  /** Shows the dialog for the link; resolves once it closes. */
  async show(link: { token: string; title: string | null }): Promise<void> {
    this.token = link.token;
    this.linkTitle = link.title;
    this.record = null;
    this.failure = "";
    this.emails = this.code = this.uses = "";
    const closed = new Promise<void>((resolve) => (this.#closed = resolve));
    await this.updateComplete;
    const loading = this.#load();
    await this.dialog.show();
    await loading;
    return closed;
  }

  async #load(): Promise<void> {
    try {
      this.record = await linkCalls.access(this.token);
      this.failure = "";
    } catch (error) {
      this.failure = errorText(error);
    }
  }

  /** Runs one change, then shows the record as it is now. */
  async #change(work: () => Promise<unknown>): Promise<boolean> {
    this.busy = true;
    this.failure = "";
    try {
      await work();
      await this.#load();
      return true;
    } catch (error) {
      this.failure = errorText(error);
      return false;
    } finally {
      this.busy = false;
    }
  }

  async #invite(): Promise<void> {
    if (this.emails.trim() === "") return;
    if (await this.#change(() => linkCalls.invite(this.token, this.emails))) this.emails = "";
  }

  async #addCode(): Promise<void> {
    const uses = this.uses.trim() === "" ? 0 : Math.max(0, Math.floor(Number(this.uses)) || 0);
    if (await this.#change(() => linkCalls.addCode(this.token, uses, this.code.trim()))) this.code = this.uses = "";
  }

  #renderInvited(record: LinkAccess) {
    return html`<section class="invites">
        <h3>${t("Invited by email")}</h3>
        <sl-textarea
          label=${t("Email addresses")}
          help-text=${t("One per line, or separated by commas. When they open the link, each person gets a 6-digit code at that address.")}
          rows="3"
          .value=${this.emails}
          @sl-input=${(event: Event) => (this.emails = (event.target as SlTextarea).value)}
        ></sl-textarea>
        <div><sl-button size="small" class="invite" ?disabled=${this.busy || this.emails.trim() === ""} @click=${() => void this.#invite()}>${t("Invite")}</sl-button></div>
        ${record.invites.length === 0
          ? html`<p class="meta">${t("No one yet.")}</p>`
          : html`<ul>
              ${record.invites.map(
                (i) => html`<li>
                  <span class="what">${i.email} <span class="meta">${i.source === "code" ? t("an access code") : t("added by you")} · ${shortDate(i.createdAt)}</span></span>
                  <sl-icon-button
                    name="x-lg"
                    label=${t("Remove {i.email}", [i.email])}
                    ?disabled=${this.busy}
                    @click=${() => void this.#change(() => linkCalls.removeInvite(this.token, i.email))}
                  ></sl-icon-button>
                </li>`,
              )}
            </ul>`}
      </section>
      <section class="codes">
        <h3>${t("Access codes")}</h3>
        <p class="note">
          ${t(
            "An access code is a word anyone can type to watch, without an email. Use one for a class, a workshop or the back of a handout. You can limit how many times it works, or leave Uses blank.",
          )}
        </p>
        <div class="row">
          <sl-input
            label=${t("Code")}
            placeholder=${t("Leave blank for a random one")}
            maxlength="40"
            .value=${this.code}
            @sl-input=${(event: Event) => (this.code = (event.target as SlInput).value)}
          ></sl-input>
          <sl-input
            label=${t("Uses")}
            type="number"
            min="0"
            placeholder=${t("Any")}
            .value=${this.uses}
            @sl-input=${(event: Event) => (this.uses = (event.target as SlInput).value)}
          ></sl-input>
          <sl-button size="small" class="add-code" ?disabled=${this.busy} @click=${() => void this.#addCode()}>${t("Add a code")}</sl-button>
        </div>
        <ul>
          ${record.codes.map(
            (c) => html`<li>
              <span class="what"
                >${c.code}
                <span class="meta">${c.maxUses > 0 ? t("{c.uses} of {c.maxUses} uses", [c.uses, c.maxUses]) : t("{c.uses} uses", [c.uses])} · ${shortDate(c.createdAt)}</span></span
              >
              <sl-icon-button
                name="x-lg"
                label=${t("Remove code {c.code}", [c.code])}
                ?disabled=${this.busy}
                @click=${() => void this.#change(() => linkCalls.removeCode(this.token, c.id))}
              ></sl-icon-button>
            </li>`,
          )}
        </ul>
      </section>`;
  }

  override render() {
    const record = this.record;
    return html`<sl-dialog label=${t("Who can watch")} @sl-after-hide=${(event: Event) => event.target === event.currentTarget && this.#closed?.()}>
      ${record
        ? html`<sl-radio-group
              label=${t("Who can watch “{link?.title ?? UNTITLED}”", [this.linkTitle ?? t("Untitled")])}
              .value=${record.access}
              @sl-change=${(event: Event) => {
                const access = (event.target as SlRadioGroup).value as "anyone" | "invited";
                if (access !== record.access) void this.#change(() => linkCalls.setAccess(this.token, access));
              }}
            >
              <sl-radio value="anyone" ?disabled=${this.busy}>${t("Anyone with the link")}</sl-radio>
              <sl-radio value="invited" ?disabled=${this.busy}
                >${t("Only people I invite")}
                <div class="note">${t("Invited people get a code by email. People with an access code can watch too. Nobody else can.")}</div></sl-radio
              >
            </sl-radio-group>
            ${record.access === "invited" ? this.#renderInvited(record) : nothing}`
        : nothing}
      ${this.failure ? html`<p class="error" role="alert">${this.failure}</p>` : nothing}
      <sl-button slot="footer" variant="primary" @click=${() => void this.dialog.hide()}>${t("Done")}</sl-button>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-who-can-watch-dialog": WhoCanWatchDialog;
  }
}
