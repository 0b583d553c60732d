// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { accountStore } from "./account-store";
import "./upload-policy-dialog";
import type { UploadPolicyDialog } from "./upload-policy-dialog";

// The acceptable-use dialog answers the upload gate once per request.

let dialog: UploadPolicyDialog;

beforeEach(async () => {
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => new Response(null, { status: 204 })),
  );
  dialog = document.createElement("velmora-upload-policy-dialog");
  document.body.append(dialog);
  await dialog.updateComplete;
});
afterEach(() => {
  dialog.remove();
  vi.unstubAllGlobals();
});

describe("the upload policy dialog", () => {
  it("answers an earlier request with false when a second one comes, and true once agreed", async () => {
    const first = dialog.ask();
    const second = dialog.ask();
    expect(await first).toBe(false);
    const box = dialog.shadowRoot!.querySelector("sl-checkbox")!;
    const agree = dialog.shadowRoot!.querySelector<HTMLElement & { disabled: boolean }>("sl-button.agree")!;
    expect(agree.disabled).toBe(true);
    box.checked = true;
    box.dispatchEvent(new Event("sl-change"));
    await dialog.updateComplete;
    expect(agree.disabled).toBe(false);
    agree.click();
    expect(await second).toBe(true);
  });

  it("is the gate's dialog while it is in the page", async () => {
    const ask = vi.spyOn(dialog, "ask").mockResolvedValue(true);
    Object.defineProperty(accountStore, "mustAgree", { get: () => true, configurable: true });
    try {
      expect(await accountStore.agreeFirst()).toBe(true);
      dialog.remove();
      expect(await accountStore.agreeFirst()).toBe(false);
      expect(ask).toHaveBeenCalledTimes(1);
    } finally {
      delete (accountStore as { mustAgree?: boolean }).mustAgree;
    }
  });
});
