// The Video Library in the real program against the real velmora-cloud on loopback: a member's
// share link published to their organization's Library shows on the Library screen's home, opens
// its watch page on the in-app stack (no way back from its first page), keeps a like across
// a fresh load, shares a whole address, and is found by a word of its description.
import { spawnSync } from "node:child_process";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { App, until } from "./driver";
import { SessionBus } from "./shell-keyring";
import { cloudAccounts } from "./support/cloud-accounts";
import { Screen } from "./support/on-screen";
import { signInThroughDialog } from "./support/sign-in";

const stamp = Date.now();
const operatorEmail = `op.${stamp}@example.com`;
const memberEmail = `mia.${stamp}@example.com`;
const password = "correct horse battery";

let cloud: CloudService;
let bus: SessionBus;
let app: App;
let screen: Screen;
let member = "";
let orgId = "";
let itemId = "";

const { call, account, videoLink } = cloudAccounts(() => cloud, password);

beforeAll(async () => {
  cloud = await CloudService.start({ config: { admins: [operatorEmail] } });
  const operator = await account("Olive", operatorEmail);
  member = await account("Mia", memberEmail);
  const made = await call("POST", "/v1/admin/orgs", operator, { name: "Acme School", adminEmail: memberEmail });
  expect(made.status).toBe(200);
  orgId = made.body.id;
  const published = await call("POST", `/v1/library/${orgId}/items`, member, {
    linkToken: await videoLink(member, "Town hall", String(stamp)),
    description: "The budget for the new microscope",
  });
  expect(published.status).toBe(200);
  itemId = published.body.id;

  bus = await SessionBus.start(true);
  app = await App.start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address, VELMORA_TEST_CLOUD: cloud.origin } });
  await until("the main window", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
  await signInThroughDialog(app, memberEmail, password);
  screen = await Screen.of(app, "library");
}, 240_000);

afterAll(async () => {
  await app?.stop();
  bus?.stop();
  await cloud?.stop();
});

describe("a member in the Library screen", () => {
  it("finds the published video on home, watches it one page deeper and likes it for good", async () => {
    await screen.clickFor("the Library tab", "velmora-main-root >>> nav button", "Library", { selector: "velmora-library-shell >>> a", text: "Acme School" });
    // The first page of the stack (the user's Libraries) offers no way back.
    expect(await screen.seen("velmora-library-shell >>> sl-button", "Back")).toBeNull();
    await screen.clickFor("Acme School", "velmora-library-shell >>> a", "Acme School", { selector: "velmora-library-shell >>> h2", text: "New in Acme School" });
    const card = await screen.shown("the video's card", "velmora-library-shell >>> .card", "Town hall");
    expect(card.text).toContain("Mia");
    expect(card.width).toBeGreaterThan(200);
    await screen.shown("back, one page deep", "velmora-library-shell >>> nav sl-button", "Back");
    screen.picture("home");

    await screen.clickFor("the card", "velmora-library-shell >>> .card", "Town hall", { selector: "velmora-library-shell >>> velmora-library-watch >>> h1", text: "Town hall" });
    screen.picture("watch-opened");
    await screen.clickFor("Like", "velmora-library-shell >>> velmora-library-watch >>> section sl-button", "Like · 0", { selector: "velmora-library-shell >>> velmora-library-watch >>> section sl-button", text: "Liked · 1" });
    await until("the like stored", async () => (await call("GET", `/v1/library/${orgId}/items/${itemId}`, member)).body.item.liked === true, 10_000);
    screen.picture("watch");
    // Share copies the whole address on the service, ready to paste into a message.
    await screen.clickFor("Share", "velmora-library-shell >>> velmora-library-watch >>> section sl-button", "Share", { selector: "velmora-library-shell >>> velmora-library-watch >>> p.success", text: "Link copied." });
    const copied = await until("the address on the clipboard", async () => {
      const out = spawnSync("xclip", ["-selection", "clipboard", "-o"], { env: app.env, timeout: 5000 }).stdout?.toString() ?? "";
      return out.startsWith("http") ? out : null;
    }, 10_000);
    expect(copied).toBe(`${cloud.origin}/library/${orgId}/watch/${itemId}`);
    screen.picture("shared");

    await screen.clickFor("Back", "velmora-library-shell >>> nav sl-button", "Back", { selector: "velmora-library-shell >>> h2", text: "New in Acme School" });
    // A fresh load of the watch page reads the like back from the service.
    await screen.clickFor("the card", "velmora-library-shell >>> .card", "Town hall", { selector: "velmora-library-shell >>> velmora-library-watch >>> section sl-button", text: "Liked · 1" });
  }, 120_000);

  it("finds the video by a word of its description", async () => {
    await screen.click("the search field", "velmora-library-shell >>> sl-input >>> input");
    screen.type("microscope");
    screen.key("Return");
    await screen.shown("the results", "velmora-library-shell >>> h2", "Results for “microscope”");
    await screen.shown("the found video", "velmora-library-shell >>> .card", "Town hall");
    screen.picture("search");
  }, 60_000);
});
