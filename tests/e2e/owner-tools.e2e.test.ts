// The owner tools in the real program against the real velmora-cloud on loopback: an operator
// takes a reported link down (its page, manifest and media stop at once), views the app as the
// sharer and comes back, holds the sharer's data (the account then can't be deleted), closes the
// account with no reason given (the service records "admin" and keeps an evidence case), and
// reads all of it back in Activity.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { App, deepFindScript, until } from "./driver";
import { SessionBus } from "./shell-keyring";
import { cloudAccounts } from "./support/cloud-accounts";
import { Screen } from "./support/on-screen";
import { signInThroughDialog } from "./support/sign-in";

const stamp = Date.now();
const operatorEmail = `op.${stamp}@example.com`;
const samEmail = `sam.${stamp}@example.com`;
const password = "correct horse battery";

let cloud: CloudService;
let bus: SessionBus;
let app: App;
let screen: Screen;
let operator = "";
let sam = "";
let token = "";

const { call, account, videoLink } = cloudAccounts(() => cloud, password);

/** A video link of Sam's: its manifest and one media file. */
const samsLink = () => videoLink(sam, "Holiday", String(stamp), [`shared/${stamp}/talk.mp4`]);

const linkStatuses = async () =>
  Promise.all([`/v1/links/${token}`, `/v1/links/${token}/manifest`, `/v1/links/${token}/media/shared/${stamp}/talk.mp4`].map(async (path) => (await call("GET", path, null)).status));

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

/** Answers a page expression about the element `part` inside the owner tools' component `host`. */
const inside = <T>(host: string, part: string, expression: string) =>
  app.run<T>(`${deepFindScript} const el = deepFind(args[0])?.shadowRoot?.querySelector(args[1]); return el ? ${expression} : null;`, host, part);

/** Types into a field as a person does: a click into it, then the keys. */
async function typeInto(what: string, host: string, part: string, text: string): Promise<void> {
  await screen.click(what, `${host} >>> ${part} >>> input`);
  screen.type(text);
  await until(`${what} holding the text`, async () => (await inside<string>(host, part, "el.value").catch(() => null)) === text, 10_000);
}

beforeAll(async () => {
  cloud = await CloudService.start({ config: { admins: [operatorEmail] } });
  operator = await account("Olive", operatorEmail);
  sam = await account("Sam", samEmail);
  token = await samsLink();
  expect((await call("POST", `/v1/links/${token}/report`, null, { reason: "copyright", contact: "rights@studio.example" })).status).toBe(200);

  bus = await SessionBus.start(true);
  app = await App.start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, VELMORA_TEST_CLOUD: cloud.origin } });
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
  await signInThroughDialog(app, operatorEmail, password);
  screen = await Screen.of(app, "owner-tools");
}, 240_000);

afterAll(async () => {
  await app?.stop();
  bus?.stop();
  await cloud?.stop();
});

describe("an operator in the owner tools", () => {
  it("takes a reported link down: its page, manifest and media stop at once", async () => {
    expect(await linkStatuses()).toEqual([200, 200, 200]);
    await accountMenu("admin");
    await screen.shown("the owner tools", "velmora-owner-tools >>> h1", "Owner tools", 30_000);
    await screen.clickFor("the Safety tab", "velmora-owner-tools >>> sl-tab", "Safety", { selector: "velmora-owner-safety >>> .item", text: "Holiday" });
    const report = await screen.shown("the report", "velmora-owner-safety >>> .item", `“Holiday” by ${samEmail}`);
    expect(report.text).toContain("Copyright");
    expect(report.text).toContain("Reporter: rights@studio.example");
    screen.picture("report");
    await screen.clickFor("Take down…", "velmora-owner-safety >>> .item sl-button", "Take down…", { selector: "velmora-owner-safety >>> sl-dialog sl-button", text: "Take it down" });
    await screen.shown("the consequence", "velmora-owner-safety >>> sl-dialog p", "stops working at once");
    screen.picture("take-down-dialog");
    await screen.clickFor("Take it down", "velmora-owner-safety >>> sl-dialog sl-button", "Take it down", { selector: "velmora-owner-safety >>> p", text: "Took the link down." });
    expect(await linkStatuses()).toEqual([404, 404, 404]);
    await screen.shown("the strike", "velmora-owner-safety >>> p", "1 strike on the account.");
    await screen.shown("the sharer told", "velmora-owner-safety >>> p", "We emailed the person who shared it.");
    await screen.shown("no open reports left", "velmora-owner-safety >>> p", "No open reports.");
    screen.picture("taken-down");
  }, 120_000);

  it("views the app as the sharer and comes back, then holds the data: the account can't be deleted", async () => {
    await screen.clickFor("the Accounts tab", "velmora-owner-tools >>> sl-tab", "Accounts", { selector: "velmora-owner-accounts >>> p", text: "Pick an account." });
    await typeInto("the search field", "velmora-owner-accounts", "sl-input", "sam.");
    await screen.clickFor("Find", "velmora-owner-accounts >>> sl-button", "Find", { selector: "velmora-owner-accounts >>> .item", text: samEmail });
    await screen.clickFor("Open", "velmora-owner-accounts >>> .item sl-button", "Open", { selector: "velmora-owner-accounts >>> h3", text: `${samEmail} (confirmed)` });
    await screen.shown("the strike on the account", "velmora-owner-accounts >>> section p", "· 1 strikes");
    screen.picture("account");

    await screen.clickFor("View the app as Sam", "velmora-owner-accounts >>> sl-button", "View the app as Sam", { selector: "velmora-impersonation-bar >>> sl-button", text: "Stop viewing" });
    await screen.shown("the account viewed", "velmora-account-screen >>> h1", "Account", 30_000);
    screen.picture("viewing-as");
    await screen.clickFor("Stop viewing", "velmora-impersonation-bar >>> sl-button", "Stop viewing", { selector: "velmora-owner-tools >>> h1", text: "Owner tools" });

    await screen.clickFor("the Accounts tab", "velmora-owner-tools >>> sl-tab", "Accounts", { selector: "velmora-owner-accounts >>> sl-input" });
    await typeInto("the search field", "velmora-owner-accounts", "sl-input", "sam.");
    await screen.clickFor("Find", "velmora-owner-accounts >>> sl-button", "Find", { selector: "velmora-owner-accounts >>> .item", text: samEmail });
    await screen.clickFor("Open", "velmora-owner-accounts >>> .item sl-button", "Open", { selector: "velmora-owner-accounts >>> h3", text: samEmail });
    await screen.clickFor("Hold for a legal request…", "velmora-owner-accounts >>> sl-button", "Hold for a legal request…", {
      selector: "velmora-owner-accounts >>> #hold sl-button",
      text: "Hold it",
    });
    await typeInto("the request", "velmora-owner-accounts", "#hold sl-input", "Sheriff, ref 12");
    screen.picture("hold-dialog");
    await screen.clickFor("Hold it", "velmora-owner-accounts >>> #hold sl-button", "Hold it", {
      selector: "velmora-owner-accounts >>> .success",
      text: `Holding the data of ${samEmail}. Release it under Safety, Cases.`,
    });
    const refused = await call("DELETE", "/v1/me", sam);
    expect(refused.status).toBe(403);
    expect(refused.body.error).toBe("held");
  }, 180_000);

  it("closes the account with no reason: the service records admin and keeps a case", async () => {
    await screen.clickFor("Close the account…", "velmora-owner-accounts >>> sl-button", "Close the account…", {
      selector: "velmora-owner-accounts >>> #close sl-button",
      text: "Close it",
    });
    await screen.shown("what closing does", "velmora-owner-accounts >>> #close p", `${samEmail} can't sign in`);
    await screen.click("keep as evidence", "velmora-owner-accounts >>> #close sl-checkbox >>> .checkbox__control");
    await until("the evidence box ticked", async () => (await inside<boolean>("velmora-owner-accounts", "#close sl-checkbox", "el.checked")) === true, 10_000);
    screen.picture("close-dialog");
    await screen.clickFor("Close it", "velmora-owner-accounts >>> #close sl-button", "Close it", { selector: "velmora-owner-accounts >>> .success", text: `Closed ${samEmail}.` });
    await screen.shown("the reopen action", "velmora-owner-accounts >>> sl-button", "Reopen the account");
    expect((await call("GET", "/v1/me", sam)).status).toBe(401);
    const cases = (await call("GET", "/v1/admin/cases", operator)).body.cases as { reason: string }[];
    expect(cases.map((c) => c.reason).sort()).toEqual(["admin", "legal_hold: Sheriff, ref 12"]);

    await screen.clickFor("the Activity tab", "velmora-owner-tools >>> sl-tab", "Activity", { selector: "velmora-owner-activity >>> .item", text: "Closed the account of" });
    const rows = await app.run<string[]>(`${deepFindScript}
      return [...deepFind("velmora-owner-activity").shadowRoot.querySelectorAll(".item .name")].map((e) => e.textContent.replace(/\\s+/g, " ").trim());`);
    const sentences = [
      "Closed the account of",
      "Put a legal hold on the data of",
      "Stopped viewing the app as",
      "Started viewing the app as",
      "Handled a report",
      "Took down a link of",
    ];
    expect(rows.map((r) => sentences.find((s) => r.startsWith(s)) ?? r)).toEqual(sentences);
    for (const row of rows) expect(row).toContain(`${samEmail} by ${operatorEmail}`);
    const closed = await screen.shown("the closing entry", "velmora-owner-activity >>> .item", "preserve: true · reason: admin");
    expect(closed.width).toBeGreaterThan(300);
    screen.picture("activity");
  }, 120_000);
});
