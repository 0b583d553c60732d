import "@shoelace-style/shoelace/dist/components/button/button.js";
import "@shoelace-style/shoelace/dist/components/dialog/dialog.js";
import { LitElement, css, html, nothing } from "lit";
import { customElement, property } from "lit/decorators.js";
import type { Problem } from "../../editing/project/problems";
import { t } from "../../i18n/index";

// A project's issues as its Publish panel lists them: what must be fixed before it can be
// exported or shared, then what is worth a look, each a click away from its place in the editor.

@customElement("velmora-project-issues-dialog")
export class ProjectIssuesDialog extends LitElement {
  static override styles = css`
    h3 {
      margin: 0 0 var(--sl-spacing-x-small);
      font-size: var(--sl-font-size-medium);
    }
    h3.error {
      color: var(--sl-color-danger-700);
    }
    ul {
      margin: 0 0 var(--sl-spacing-large);
      padding: 0;
      list-style: none;
    }
    li {
      display: flex;
      align-items: center;
      gap: var(--sl-spacing-small);
      padding: var(--sl-spacing-x-small) 0;
      border-bottom: 1px solid var(--sl-color-neutral-200);
    }
    li span {
      flex: 1;
    }
  `;

  @property({ type: Boolean }) open = false;
  @property() label = "";
  @property({ attribute: false }) problems: Problem[] = [];
  /** Opens the project in the editor at the issue's step. */
  @property({ attribute: false }) onshow: ((problem: Problem) => void) | undefined;

  #close(): void {
    this.open = false;
    this.dispatchEvent(new Event("close"));
  }

  #group(title: string, kind: string, problems: Problem[]) {
    if (!problems.length) return nothing;
    return html`<h3 class=${kind}>${title}</h3>
      <ul class=${kind}>
        ${problems.map(
          (p) => html`<li>
            <span class="message">${p.message}</span>
            <sl-button size="small" @click=${() => this.onshow?.(p)}>${t("Show in the editor")}</sl-button>
          </li>`,
        )}
      </ul>`;
  }

  override render() {
    const errors = this.problems.filter((p) => p.severity === "error");
    const warnings = this.problems.filter((p) => p.severity !== "error");
    return html`<sl-dialog label=${this.label} ?open=${this.open} @sl-after-hide=${(e: Event) => e.target === e.currentTarget && this.open && this.#close()}>
      ${this.problems.length === 0
        ? html`<p class="empty">${t("Nothing to fix, and no accessibility problems found.")}</p>`
        : html`${this.#group(t("Needs fixing"), "error", errors)}${this.#group(t("Worth a look"), "warning", warnings)}`}
      <sl-button slot="footer" variant="primary" @click=${() => this.#close()}>${t("Done")}</sl-button>
    </sl-dialog>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-project-issues-dialog": ProjectIssuesDialog;
  }
}
