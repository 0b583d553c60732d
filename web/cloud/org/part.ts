import { property } from "lit/decorators.js";
import { CallPart } from "../account/call-part";
import type { OrgRecord } from "./org-api";

// What every part of the Organization screen shares: the record, a call that shows its outcome,
// and telling the screen the organization changed.

export abstract class OrgPart extends CallPart {
  @property({ attribute: false }) record!: OrgRecord;

  /** The organization's record or the account changed: the screen reloads what it shows. */
  protected changed(record?: OrgRecord): void {
    this.dispatchEvent(new CustomEvent("org-changed", { detail: record, bubbles: true, composed: true }));
  }
}
