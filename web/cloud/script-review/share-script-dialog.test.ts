// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { accountStore, type AccountMe } from "../account-store";
import { supportEmail } from "../errors";
import type { ScriptLink } from "./links";
import type { ShareScriptDialog } from "./share-script-dialog";

// What "Share for comments" shows for each state of the account and the link.

const account = (email = "ann@example.test"): AccountMe => ({
  user: { userId: "u1", name: "Ann", email },
  orgs: [],
  admin: false,
  library: null,
  impersonatedBy: null,
});

const link = (extra: Partial<ScriptLink> = {}): ScriptLink => ({
  token: "t".repeat(32),
  url: "http://127.0.0.1/r/" + "t".repeat(32),
  title: "Talk",
  text: "# Talk\n\nHello",
  revision: 2,
  scriptPath: "Scripts/Talk.md",
  commentsOn: true,
  emailComments: true,
  removedAt: null,
  ...extra,
});

describe("the share-for-comments dialog", () => {
  let dialog: ShareScriptDialog;
  let me: AccountMe | null;
  const flags = { unconfirmed: false, sharingOff: false, mustAgree: false };

  beforeEach(async () => {
    vi.stubGlobal("fetch", vi.fn(async () => new Response(null, { status: 204 })));
    me = null;
    Object.assign(flags, { unconfirmed: false, sharingOff: false, mustAgree: false });
    Object.defineProperty(accountStore, "me", { get: () => me, configurable: true });
    Object.defineProperty(accountStore, "signedIn", { get: () => me !== null, configurable: true });
    for (const key of Object.keys(flags) as (keyof typeof flags)[]) Object.defineProperty(accountStore, key, { get: () => flags[key], configurable: true });
    await import("./share-script-dialog");
    dialog = document.createElement("velmora-share-script-dialog");
    document.body.append(dialog);
  });
  afterEach(() => {
    dialog.remove();
    for (const key of ["me", "signedIn", ...Object.keys(flags)]) delete (accountStore as unknown as Record<string, unknown>)[key];
    vi.unstubAllGlobals();
  });

  const shown = async (setLink: ScriptLink | null = null, text = "# Talk\n\nHello") => {
    dialog.link = setLink;
    await dialog.open({ path: "Scripts/Talk.md", title: "Talk", text, plainText: "Talk\n\nHello" });
    await dialog.updateComplete;
    const root = dialog.shadowRoot!;
    return {
      label: root.querySelector("sl-dialog")!.getAttribute("label"),
      text: root.querySelector("sl-dialog")!.textContent!.replace(/\s+/g, " ").trim(),
      buttons: Array.from(root.querySelectorAll("sl-dialog sl-button"), (b) => b.textContent!.trim()),
    };
  };

  it.each([
    [
      "signed out",
      () => {},
      null,
      "Anyone with a script's link can read it and comment by name, without an account. To share a script, you need a free Velmora account. Sign in first.",
      ["Cancel", "Sign in"],
    ],
    ["e-mail not confirmed", () => ((me = account()), (flags.unconfirmed = true)), null, "Confirm your email first. Enter the code we sent you on the Account screen.", ["Close"]],
    ["sharing turned off", () => ((me = account()), (flags.sharingOff = true)), null, "Your organization has turned off sharing from Velmora.", ["Close"]],
    ["the share form", () => (me = account()), null, "At most once an hour, to ann@example.test.", ["Cancel", "Share for comments"]],
    ["no address known", () => (me = account("")), null, "At most once an hour, to your account's email.", ["Cancel", "Share for comments"]],
    ["a link taken down", () => (me = account()), link({ removedAt: 5 }), `write to ${supportEmail}.`, ["Copy", "Open", "Stop sharing", "Done"]],
  ])("%s", async (_name, arrange, current, text, buttons) => {
    arrange();
    const seen = await shown(current);
    expect(seen.text).toContain(text);
    for (const button of buttons) expect(seen.buttons).toContain(button);
  });

  it("says which version readers see, and when the script has changed since", async () => {
    me = account();
    const same = await shown(link());
    expect(same.label).toBe("Shared for comments");
    expect(same.text).toContain("Readers see the script as it is now (version 2).");
    const changed = await shown(link(), "# Talk\n\nHello again");
    expect(changed.text).toContain("The script has changed since you shared it. Readers see version 2.");
  });

  it("needs the policy box ticked before sharing", async () => {
    me = account();
    flags.mustAgree = true;
    await shown();
    const share = dialog.shadowRoot!.querySelector<HTMLElement & { disabled: boolean }>("sl-button.share")!;
    expect(share.disabled).toBe(true);
    dialog.shadowRoot!.querySelector<HTMLElement & { checked: boolean }>("sl-checkbox.agree")!.click();
    await dialog.updateComplete;
    expect(share.disabled).toBe(false);
  });

  it("counts the comments that go with the link when asked to stop", async () => {
    me = account();
    for (const [count, sentence] of [
      [0, "The link stops working. Your script stays as it is."],
      [1, "The link stops working, and its comment is deleted. Your script stays as it is."],
      [3, "The link stops working, and its 3 comments are deleted. Your script stays as it is."],
    ] as const) {
      dialog.commentCount = count;
      await shown(link());
      dialog.shadowRoot!.querySelector<HTMLElement>("sl-button.stop")!.click();
      await dialog.updateComplete;
      const root = dialog.shadowRoot!;
      expect(root.querySelector("sl-dialog")!.getAttribute("label")).toBe("Stop sharing?");
      expect(root.querySelector("sl-dialog")!.textContent!.replace(/\s+/g, " ")).toContain(sentence);
    }
  });
});
