import "@shoelace-style/shoelace/dist/components/button/button.js";
import { LitElement, css, html } from "lit";
import { customElement, property } from "lit/decorators.js";
import { t } from "../i18n/index";
import { signInLink, type SignInResult } from "./sign-in-link";

// The page a browser sign-in for the app ends on: it hands the result to the
// program through the "velmora" deep link.

/** The sign-in result that the page's query carries. */
export function returnedResult(search: string): SignInResult {
  const query = new URLSearchParams(search);
  const code = query.get("code");
  if (code) return { code };
  return { error: query.get("error") || "no_code", description: query.get("error_description") || null };
}

@customElement("velmora-sign-in-return-page")
export class SignInReturnPage extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      min-height: 100vh;
      align-items: center;
      justify-content: center;
      text-align: center;
      padding: var(--sl-spacing-2x-large);
      box-sizing: border-box;
    }
    main {
      max-width: 30rem;
      display: flex;
      flex-direction: column;
      gap: var(--sl-spacing-medium);
      align-items: center;
    }
    h1 {
      margin: 0;
    }
    p {
      margin: 0;
    }
  `;

  @property({ attribute: false }) result: SignInResult = { error: "no_code", description: null };

  override render() {
    const link = signInLink(this.result);
    const ok = "code" in this.result;
    return html`<main>
      <h1>${ok ? t("You're signed in") : t("That sign-in didn't work")}</h1>
      <p>
        ${ok
          ? t("Go back to the Velmora app to continue. You can close this tab.")
          : "description" in this.result && this.result.description
            ? this.result.description
            : t("Go back to the Velmora app and try again, or sign in with your email.")}
      </p>
      <sl-button variant="primary" href=${link}>${t("Open Velmora")}</sl-button>
    </main>`;
  }
}

/** Mounts the landing page into `target`, clears the query from the address bar and opens the deep link. */
export function start(target: Element): void {
  const result = returnedResult(location.search);
  const page = document.createElement("velmora-sign-in-return-page");
  page.result = result;
  target.replaceChildren(page);
  history.replaceState(history.state, "", location.pathname);
  location.href = signInLink(result);
}

declare global {
  interface HTMLElementTagNameMap {
    "velmora-sign-in-return-page": SignInReturnPage;
  }
}
