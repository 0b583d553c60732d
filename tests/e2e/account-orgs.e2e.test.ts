// The Account and Organization screens in the real program against the real velmora-cloud on
// loopback: an admin finds their organization on the Account screen, makes an invite code on the
// Organization screen that a second account joins with, sees the join in Activity, verifies an
// e-mail domain against a loopback DNS server so that a confirmed address there joins by signing
// in (an unconfirmed one doesn't), and turns sharing off, which stops the member's uploads while
// their pulls go on.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { DnsServer } from "../servers/dns-server";
import { App, deepFindScript, until } from "./driver";
import { SessionBus } from "./shell-keyring";
import { cloudAccounts } from "./support/cloud-accounts";
import { Screen } from "./support/on-screen";
import { signInThroughDialog } from "./support/sign-in";

const stamp = Date.now();
const adminEmail = `ann.${stamp}@example.com`;
const memberEmail = `bob.${stamp}@example.com`;
const operatorEmail = `op.${stamp}@example.com`;
const password = "correct horse battery";

let cloud: CloudService;
let dns: DnsServer;
let bus: SessionBus;
let app: App;
let screen: Screen;
let orgId = "";
let memberToken = "";
let adminToken = "";

const { call, account } = cloudAccounts(() => cloud, password);

/** Opens an entry of the account menu as a person does: the menu, then the entry. */
async function accountMenu(value: string): Promise<void> {
  await until(`the account menu's ${value}`, () =>
    app.run<boolean>(`${deepFindScript}
      const menu = deepFind("velmora-account-menu")?.shadowRoot;
      const open = menu?.querySelector("sl-dropdown");
      const item = menu?.querySelector('sl-menu-item[value="' + args[0] + '"]');
      if (!open || !item) return false;
      await open.show();
      item.click();
      return true;`, value), 30_000);
}

beforeAll(async () => {
  dns = await DnsServer.start();
  cloud = await CloudService.start({ config: { admins: [operatorEmail] }, args: ["--dns-resolver", dns.address] });
  const operator = await account("Olive", operatorEmail);
  adminToken = await account("Ann", adminEmail);
  memberToken = await account("Bob", memberEmail);
  const made = await call("POST", "/v1/admin/orgs", operator, { name: "Acme School", adminEmail });
  expect(made.status).toBe(200);
  orgId = made.body.id;

  bus = await SessionBus.start(true);
  app = await App.start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, VELMORA_TEST_CLOUD: cloud.origin } });
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
  await signInThroughDialog(app, adminEmail, password);
  screen = await Screen.of(app, "account-orgs");
}, 240_000);

afterAll(async () => {
  await app?.stop();
  bus?.stop();
  await cloud?.stop();
  dns?.stop();
});

describe("an organization's admin in the program", () => {
  it("finds the organization, makes a code a second account joins with, and sees the join in Activity", async () => {
    await accountMenu("account");
    await screen.shown("the Account screen", "velmora-account-screen >>> h1", "Account", 30_000);
    await screen.clickFor("the Organizations tab", "velmora-account-screen >>> sl-tab", "Organizations", { selector: "velmora-account-orgs >>> .item", text: "Acme School" });
    const row = await screen.shown("the organization's row", "velmora-account-orgs >>> .item", "Admin");
    expect(row.width).toBeGreaterThan(300);
    screen.picture("account-organizations");

    await screen.clickFor("Manage", "velmora-account-orgs >>> sl-button", "Manage", { selector: "velmora-org-screen >>> h1", text: "Acme School (admin)" });
    await screen.clickFor("the People tab", "velmora-org-screen >>> sl-tab", "People", { selector: "velmora-org-invites >>> sl-button", text: "Make a code" });
    await screen.shown("the admin among the people", "velmora-org-people >>> .item", "To leave, use the Settings tab");
    await screen.clickFor("Make a code", "velmora-org-invites >>> sl-button", "Make a code", { selector: "velmora-org-invites >>> .success", text: "Made a new code." });
    const shownCode = await screen.shown("the new code", "velmora-org-invites >>> .item code");
    expect(shownCode.text).toMatch(/^[A-Z2-9]{4}-[A-Z2-9]{4}-[A-Z2-9]{4}$/);
    await screen.shown("the code's role and term", "velmora-org-invites >>> .item", "For members");
    screen.picture("invite-code");

    const joined = await call("POST", "/v1/orgs/join", memberToken, { code: shownCode.text.toLowerCase() });
    expect(joined.status).toBe(200);
    expect(joined.body.org.name).toBe("Acme School");

    // The Activity tab loads what it shows when it is opened.
    await screen.clickFor("the Activity tab", "velmora-org-screen >>> sl-tab", "Activity", {
      selector: "velmora-org-activity >>> .item",
      text: `joined, with invite code ${shownCode.text}`,
    });
    const entry = await screen.shown("Bob's join", "velmora-org-activity >>> .item", "Bob");
    expect(entry.text).toContain(`joined, with invite code ${shownCode.text}`);
    screen.picture("activity");
  }, 180_000);

  it("verifies an email domain by its DNS record; a confirmed address there joins by signing in, an unconfirmed one doesn't", async () => {
    const domain = `school${stamp}.test`;
    // The domains come after the people and the invite codes: scrolled to, as a person would.
    await screen.clickFor("the People tab", "velmora-org-screen >>> sl-tab", "People", { selector: "velmora-org-invites >>> sl-button", text: "Make a code" });
    const scrollTo = (selector: string, block: "start" | "end") =>
      app.exec(`${deepFindScript}; window.deepFind(arguments[0])?.scrollIntoView({ block: arguments[1] });`, selector, block);
    await scrollTo("velmora-org-domains", "start");
    await screen.shown("the Email domains heading", "velmora-org-domains >>> h2", "Email domains");
    await screen.click("the domain field", "velmora-org-domains >>> sl-input >>> input");
    screen.type(domain);
    await screen.clickFor("Add", "velmora-org-domains >>> sl-button", "Add", { selector: "velmora-org-domains >>> .domain", text: "Not verified yet" });
    await scrollTo("velmora-org-domains", "end");
    const name = await screen.shown("the record's name", "velmora-org-domains >>> dd", `_velmora.${domain}`);
    const value = await screen.shown("the record's value", "velmora-org-domains >>> dd", "velmora-domain-verification=");
    expect(value.width).toBeGreaterThan(100);
    expect(name.text).toBe(`_velmora.${domain}`);
    screen.picture("email-domain-record");

    // Before IT adds the record the check says so; afterwards it passes.
    await scrollTo("velmora-org-domains", "end");
    await screen.clickFor("Check the record", "velmora-org-domains >>> sl-button", "Check the record", {
      selector: "velmora-org-domains >>> .error",
      text: `The DNS record for ${domain} isn't there yet.`,
    });
    dns.setTxt(name.text, ["v=spf1 -all", value.text]);
    await scrollTo("velmora-org-domains", "end");
    await screen.clickFor("Check the record", "velmora-org-domains >>> sl-button", "Check the record", {
      selector: "velmora-org-domains >>> .success",
      text: `${domain} is verified. Turn on Join by signing in to let people join with it.`,
    });
    await scrollTo("velmora-org-domains", "end");
    await screen.shown("the verified mark", "velmora-org-domains >>> .domain", "Verified");
    await screen.click("Join by signing in", "velmora-org-domains >>> sl-switch >>> .switch__control");
    await until("join by signing in on", async () => (await call("GET", `/v1/orgs/${orgId}/domains`, adminToken)).body.domains[0]?.autoJoin === true, 20_000);
    screen.picture("email-domain-verified");

    const signIn = (email: string) => call("POST", "/api/auth/sign-in/email", null, { email, password });
    const confirmed = await account("Cy", `cy@lab.${domain}`);
    expect((await signIn(`cy@lab.${domain}`)).status).toBe(200);
    const cy = (await call("GET", "/v1/me", confirmed)).body;
    expect(cy.orgs.map((o: { name: string; role: string }) => `${o.name} ${o.role}`)).toEqual(["Acme School member"]);

    const unconfirmed = await call("POST", "/api/auth/sign-up/email", null, { name: "Dee", email: `dee@${domain}`, password });
    expect(unconfirmed.status).toBe(200);
    expect((await signIn(`dee@${domain}`)).status).toBe(200);
    expect((await call("GET", "/v1/me", unconfirmed.headers.get("set-auth-token"))).body.orgs).toEqual([]);

    // Back up to the tabs.
    await app.exec(`${deepFindScript}; window.deepFind("velmora-org-screen")?.shadowRoot?.querySelector("sl-tab-group")?.scrollIntoView({ block: "start" });`);
    await screen.clickFor("the Activity tab", "velmora-org-screen >>> sl-tab", "Activity", {
      selector: "velmora-org-activity >>> .item",
      text: "joined through their email domain",
    });
    await screen.shown("the domain's verification", "velmora-org-activity >>> .item", `verified the domain ${domain}`);
  }, 180_000);

  it("turns sharing off: the member's uploads stop with the sentence, their pulls go on", async () => {
    const upload = { name: "shared/x/talk.mp4", size: 10, contentType: "video/mp4" };
    expect((await call("POST", "/v1/uploads", memberToken, upload)).status).toBe(200);
    await screen.clickFor("the Settings tab", "velmora-org-screen >>> sl-tab", "Settings", { selector: "velmora-org-settings >>> sl-checkbox", text: "Turn off sharing" });
    await screen.shown("the sharing switch's words", "velmora-org-settings >>> sl-checkbox.sharing", "Turn off sharing from Velmora for everyone in Acme School");
    await screen.click("the sharing switch", "velmora-org-settings >>> sl-checkbox.sharing >>> .checkbox__control");
    await until("sharing off for the member", async () => (await call("GET", "/v1/me", memberToken)).body.sharingOff === true, 20_000);
    const refused = await call("POST", "/v1/uploads", memberToken, upload);
    expect(refused.status).toBe(403);
    expect(refused.body.message).toBe("Your organization has turned off sharing from Velmora.");
    expect((await call("GET", `/v1/sync/changes?space=${orgId}&after=0`, memberToken)).status).toBe(200);
    screen.picture("sharing-off");
  }, 120_000);
});
