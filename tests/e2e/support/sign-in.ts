// Signing in as a person does it: the account menu's "Sign in", the dialog's address and
// password, its main button; done once the program holds a session token.
import { deepFindScript, until, type App } from "../driver";

export async function signInThroughDialog(app: App, email: string, password: string): Promise<void> {
  await until("the account menu to offer sign-in", () =>
    app.run<boolean>(`${deepFindScript}
      const menu = deepFind("velmora-account-menu")?.shadowRoot;
      const open = menu?.querySelector("sl-dropdown");
      const item = menu?.querySelector('sl-menu-item[value="sign-in"]');
      if (!open || !item) return false;
      await open.show();
      item.click();
      return true;`), 60_000);
  await until("the sign-in form", () =>
    app.run<boolean>(`${deepFindScript}
      const d = deepFind("velmora-sign-in-dialog")?.shadowRoot;
      const email = d?.querySelector('sl-input[name="email"]');
      const password = d?.querySelector('sl-input[name="password"]');
      if (!d?.querySelector("sl-dialog")?.open || !email || !password) return false;
      email.value = args[0]; email.dispatchEvent(new Event("sl-input"));
      password.value = args[1]; password.dispatchEvent(new Event("sl-input"));
      await new Promise((r) => setTimeout(r, 50));
      d.querySelector("sl-button.main").click();
      return true;`, email, password), 60_000);
  await until("signed in", async () => (await app.invoke<string | null>("session_token_get")) !== null, 60_000);
}
