// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SignInDialog, SignInDialogElement, type SignInMode } from "./sign-in-dialog";

// The dialog's checks run before any request is made.

let element: SignInDialogElement;
const sent: string[] = [];

beforeEach(async () => {
  sent.length = 0;
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      sent.push(String(url));
      return new Response(JSON.stringify({ social: ["google"], mode: "open", accepting: true, places: null, offeredHere: true }), {
        status: 200,
        headers: { "Content-Type": "application/json" },
      });
    }),
  );
  element = document.createElement("velmora-sign-in-dialog");
  document.body.append(element);
  await element.updateComplete;
});
afterEach(() => {
  element.remove();
  vi.unstubAllGlobals();
});

type Fields = Partial<Record<"residence" | "backup" | "codeSent", boolean> & Record<"name" | "email" | "password" | "code", string>>;

describe("the sign-in dialog's checks", () => {
  it.each<[SignInMode, Fields, string | null]>([
    ["signIn", { email: "ada@example.com", password: "1234567" }, "The password needs at least 8 characters."],
    ["signIn", { email: "ada@example.com", password: "" }, "Enter your password."],
    ["signIn", { email: "ada", password: "12345678" }, "Enter your email address."],
    ["signIn", { email: "ada@example.com", password: "12345678" }, null],
    ["signUp", { residence: false, name: "Ada", email: "a@b", password: "12345678" }, "Check the box if you live in the US or Canada."],
    ["signUp", { residence: true, name: " ", email: "a@b", password: "12345678" }, "Enter your name."],
    ["twoStep", { code: "12 34 5" }, "Enter the 6-digit code from your authenticator app."],
    ["twoStep", { code: "123 456" }, null],
    ["twoStep", { backup: true, code: " " }, "Enter one of your backup codes."],
    ["reset", { email: "a@b" }, null],
    ["reset", { email: "a@b", codeSent: true, code: "12345" }, "Enter the 6-digit code from the email."],
    ["waitlist", { email: "a@b" }, null],
  ])("%s with %j: %j", (mode, fields, problem) => {
    Object.assign(element, { mode, ...fields });
    expect(element.validation()).toBe(problem);
  });

  it("refuses a 7-character password without asking the service", async () => {
    SignInDialog.open("signIn");
    await vi.waitFor(() => expect(element.shadowRoot!.querySelector("sl-dialog")!.open).toBe(true));
    const before = sent.length;
    Object.assign(element, { email: "ada@example.com", password: "1234567" });
    element.shadowRoot!.querySelector<HTMLElement>("sl-button.main")!.click();
    await element.updateComplete;
    expect(element.shadowRoot!.querySelector(".error")!.textContent).toBe("The password needs at least 8 characters.");
    expect(sent.length).toBe(before);
    expect(element.shadowRoot!.querySelector("[data-provider=google]")!.textContent).toContain("Continue with Google");
  });

  it("opens when the page places it, if asked before", async () => {
    element.remove();
    expect(SignInDialog.mounted).toBe(true);
    SignInDialog.open("signUp", "ABCD-1234-EFGH");
    document.body.append(element);
    await vi.waitFor(() => expect(element.shadowRoot!.querySelector("sl-dialog")!.open).toBe(true));
    expect(element.mode).toBe("signUp");
    expect(element.shadowRoot!.querySelector<HTMLElement & { value: string }>('sl-input[name="invite"]')!.value).toBe("ABCD-1234-EFGH");
  });
});
