// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { accountStore, type AccountMe, type AccountOrg } from "../account-store";
import { storageChoices } from "./share-dialog";
import type { ShareDialog } from "./share-dialog";

// What "Share a link" offers for each state of the account.

const org = (id: string, extra: Partial<AccountOrg> & { canUpload?: boolean; full?: boolean } = {}): AccountOrg => ({
  id,
  name: id === "o1" ? "Acme" : "Globex",
  role: extra.role ?? "member",
  active: extra.active ?? true,
  storage: { full: extra.full ?? false, canUpload: extra.canUpload ?? true },
});

const account = (extra: Partial<AccountMe> = {}): AccountMe => ({
  user: { userId: "u1", name: "Ann", email: "ann@example.test" },
  orgs: [],
  admin: false,
  library: null,
  impersonatedBy: null,
  ...extra,
});

describe("where a share can be stored", () => {
  it.each([
    ["own storage with what is free", account({ storage: { quotaBytes: 5 * 1024 ** 3, usedBytes: 1024 ** 3 } }), [["", "Your storage (4.0 GB free)"]]],
    ["a full own storage still shows, with nothing free", account({ storage: { quotaBytes: 100 * 1024 ** 2, usedBytes: 200 * 1024 ** 2 } }), [["", "Your storage (0 MB free)"]]],
    ["no own storage", account({ storage: null }), []],
    [
      "organizations that can take uploads, after own storage",
      account({
        storage: { quotaBytes: 1024 ** 3, usedBytes: 0 },
        orgs: [org("o1"), org("o2", { role: "viewer" }), org("o3", { full: true }), org("o4", { canUpload: false }), org("o5", { active: false })],
      }),
      [
        ["", "Your storage (1.0 GB free)"],
        ["o1", "Acme's storage"],
      ],
    ],
  ])("%s", (_name, me, expected) => expect(storageChoices(me).map((c) => [c.id, c.label])).toEqual(expected));
});

describe("the share dialog", () => {
  let dialog: ShareDialog;
  let me: AccountMe | null;
  const flags = { unconfirmed: false, sharingOff: false, mustAgree: false };

  beforeEach(async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response(null, { status: 204 })));
    me = null;
    Object.assign(flags, { unconfirmed: false, sharingOff: false, mustAgree: false });
    Object.defineProperty(accountStore, "me", { get: () => me, configurable: true });
    for (const key of Object.keys(flags) as (keyof typeof flags)[]) Object.defineProperty(accountStore, key, { get: () => flags[key], configurable: true });
    await import("./share-dialog");
    dialog = document.createElement("velmora-share-dialog");
    document.body.append(dialog);
  });
  afterEach(() => {
    dialog.remove();
    for (const key of ["me", ...Object.keys(flags)]) delete (accountStore as unknown as Record<string, unknown>)[key];
    vi.unstubAllGlobals();
  });

  const shown = async () => {
    await dialog.open("Recordings/Video/Talk.mp4");
    await dialog.updateComplete;
    const root = dialog.shadowRoot!;
    return {
      text: root.querySelector("sl-dialog")!.textContent!.replace(/\s+/g, " ").trim(),
      buttons: Array.from(root.querySelectorAll("sl-dialog sl-button"), (b) => b.textContent!.trim()),
    };
  };

  it.each([
    ["signed out", () => {}, "Sign in to share links. Links need a Velmora account and storage.", ["Sign up or sign in"]],
    ["e-mail not confirmed", () => ((me = account()), (flags.unconfirmed = true)), "Confirm your email first. Enter the code we sent you on the Account screen.", ["Close"]],
    [
      "sharing turned off",
      () => ((me = account()), (flags.sharingOff = true)),
      "Your organization has turned off sharing from Velmora. Export the video to share the file another way.",
      ["Close"],
    ],
    ["no storage", () => (me = account()), "Sharing needs storage for the video, either your own or your organization's.", ["Close"]],
  ])("%s: says so", async (_name, arrange, sentence, buttons) => {
    arrange();
    const view = await shown();
    expect(view.text).toContain(sentence);
    expect(view.buttons).toEqual(buttons);
  });

  it("offers the form with the file's name, and holds the button until the policy is agreed to", async () => {
    me = account({ storage: { quotaBytes: 1024 ** 3, usedBytes: 0 } });
    flags.mustAgree = true;
    const view = await shown();
    expect(view.buttons).toEqual(["Cancel", "Upload and share"]);
    const root = dialog.shadowRoot!;
    expect(root.querySelector<HTMLInputElement>("sl-input")!.value).toBe("Talk");
    const share = root.querySelector<HTMLElement & { disabled: boolean }>("sl-button.share")!;
    expect(share.disabled).toBe(true);
    const agree = root.querySelector<HTMLElement & { checked: boolean }>("sl-checkbox.agree")!;
    agree.checked = true;
    agree.dispatchEvent(new Event("sl-change"));
    await dialog.updateComplete;
    expect(share.disabled).toBe(false);
  });
});
