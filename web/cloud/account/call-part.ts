import { LitElement, html, nothing, type CSSResultGroup } from "lit";
import { state } from "lit/decorators.js";
import { Tracking } from "../../base/reactive";
import { errorText } from "../errors";
import { accountStyles } from "./styles";

// What a part of the Organization screen or the owner tools shares: a call that shows its outcome
// (a sentence on success, the failure's text in an alert) and a busy flag while it runs.

export abstract class CallPart extends Tracking(LitElement) {
  static override styles: CSSResultGroup = accountStyles;

  @state() protected busy = false;
  @state() protected message = "";
  @state() protected error = "";

  /** Runs a call; its answer (a sentence, or nothing) shows as the outcome, a failure as an alert. */
  protected async run(work: () => Promise<string | void>): Promise<boolean> {
    this.busy = true;
    this.message = "";
    this.error = "";
    try {
      this.message = (await work()) ?? "";
      return true;
    } catch (error) {
      this.error = errorText(error);
      return false;
    } finally {
      this.busy = false;
    }
  }

  protected outcome() {
    return html`${this.message ? html`<p class="success" role="status">${this.message}</p>` : nothing}
    ${this.error ? html`<p class="error" role="alert">${this.error}</p>` : nothing}`;
  }
}
