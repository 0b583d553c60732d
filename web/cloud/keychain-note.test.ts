// @vitest-environment happy-dom
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { loadBootstrap } from "../../framework/page/testing";
import { keychainState } from "./keychain-state";
import { keychainFixLine, keychainNoteLine } from "./keychain-note";
import "../app/keychain-notice";

beforeAll(() => {
  loadBootstrap("main");
  window.__VELMORA_TARGET__ = "linux";
});
beforeEach(() => {
  localStorage.clear();
  keychainState.reset();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("the keychain note on Linux", () => {
  it.each([
    [
      { kind: "none", message: "The keychain isn't available: no Secret Service." },
      "signIn",
      "No system keyring (GNOME Keyring or KWallet) answered on this computer, so Velmora can't keep your sign-in encrypted. You'll stay signed in until Velmora quits. The next time you open Velmora, you'll need to sign in again.",
      "To fix this, install GNOME Keyring or KWallet, or make sure it starts when you log in. Then restart Velmora.",
    ],
    [
      { kind: "locked", message: "The keychain isn't available: locked." },
      "streamKey",
      "The system keyring (GNOME Keyring or KWallet) is locked, or the request to unlock it was declined, so Velmora can't keep stream keys encrypted. Stream keys you save work until Velmora quits. The next time you open Velmora, you'll need to paste them in again.",
      "Velmora won't try the keyring again until it restarts. To fix this, restart Velmora and unlock the keyring when asked.",
    ],
    [
      { kind: "failed", message: "The keychain isn't available: the daemon crashed." },
      "both",
      "The system keyring (GNOME Keyring or KWallet) gave an error (the daemon crashed), so Velmora can't keep your sign-in and stream keys encrypted. You'll stay signed in, and stream keys will work, until Velmora quits. The next time you open Velmora, you'll need to sign in and paste your keys in again.",
      "Restarting Velmora or your computer may fix this.",
    ],
    [
      { kind: "failed", message: "The keychain isn't available: " },
      "signIn",
      "The system keyring (GNOME Keyring or KWallet) gave an error, so Velmora can't keep your sign-in encrypted. You'll stay signed in until Velmora quits. The next time you open Velmora, you'll need to sign in again.",
      "Restarting Velmora or your computer may fix this.",
    ],
  ] as const)("%j about %s", (error, about, line, fix) => {
    keychainState.failed(error);
    expect(keychainNoteLine(about)).toBe(line);
    expect(keychainFixLine()).toBe(fix);
  });

  it("says what was chosen instead when the user keeps secrets unencrypted", () => {
    keychainState.failed({ kind: "locked", message: "x" });
    keychainState.setKeepUnencrypted(true);
    expect(keychainNoteLine("signIn")).toMatch(/You chose to save your sign-in unencrypted in Velmora's own storage on this computer instead\.$/);
  });

  it("shows in the page only while a problem is recorded", async () => {
    const note = document.createElement("velmora-keychain-note");
    document.body.append(note);
    await note.updateComplete;
    expect(note.shadowRoot!.querySelector("sl-alert")).toBeNull();
    keychainState.failed({ kind: "none", message: "x" });
    await note.updateComplete;
    expect(note.shadowRoot!.querySelector(".line")!.textContent).toContain("No system keyring");
    note.remove();
  });

  it("has the one-time dialog name what was found, and tell the state as it opens", async () => {
    const notice = document.createElement("velmora-keychain-notice");
    document.body.append(notice);
    await notice.updateComplete;
    keychainState.failed({ kind: "locked", message: "x" });
    await notice.updateComplete;
    expect(notice.shadowRoot!.querySelector("sl-dialog")).toBeNull();
    keychainState.found("token");
    await notice.updateComplete;
    expect(notice.shadowRoot!.querySelector(".found")!.textContent!.replace(/\s+/g, " ").trim()).toBe(
      "When this computer had no keyring, earlier versions of Velmora saved your sign-in on it unencrypted, without asking. Velmora has now deleted that copy. You're still signed in until Velmora quits.",
    );
    // Told as it opens, so it opens at most once in a run.
    expect([keychainState.told, keychainState.shouldNotify]).toEqual([true, false]);
    notice.remove();
  });
});
