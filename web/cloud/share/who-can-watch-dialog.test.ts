// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LinkAccess } from "./links";
import "./who-can-watch-dialog";
import type { WhoCanWatchDialog } from "./who-can-watch-dialog";

// The "Who can watch" dialog against a service that keeps one access record.

let record: LinkAccess;
let calls: string[];
let dialog: WhoCanWatchDialog;
let failAccess = false;

function serve(url: string, init: RequestInit = {}): Response {
  const method = init.method ?? "GET";
  // Shoelace fetches its icons too; only the service's calls count.
  if (!url.startsWith("/v1/")) return new Response("", { status: 404 });
  const body = init.body ? (JSON.parse(String(init.body)) as Record<string, unknown>) : {};
  calls.push(`${method} ${url}`);
  if (url === "/v1/links/tok/access" && method === "GET")
    return failAccess ? Response.json({ error: "not_found", message: "That link is gone." }, { status: 404 }) : Response.json(record);
  if (url === "/v1/links/tok/access" && method === "PUT") record = { ...record, access: body["access"] as "anyone" | "invited" };
  if (url === "/v1/links/tok/invites" && method === "POST")
    for (const email of String(body["emails"]).split(/[\s,]+/).filter(Boolean))
      record.invites.push({ id: email, email, source: "owner", createdAt: "2026-03-01T10:00:00Z" });
  if (url.startsWith("/v1/links/tok/invites/") && method === "DELETE")
    record.invites = record.invites.filter((i) => i.email !== decodeURIComponent(url.split("/").pop()!));
  if (url === "/v1/links/tok/codes" && method === "POST")
    record.codes.push({ id: "k1", code: (body["code"] as string | undefined) ?? "random", maxUses: body["maxUses"] as number, uses: 0, createdAt: "2026-03-01T10:00:00Z" });
  return new Response(null, { status: 204 });
}

const root = () => dialog.shadowRoot!;
const text = () => root().querySelector("sl-dialog")!.textContent!.replace(/\s+/g, " ");
const settle = async () => {
  const before = calls.length;
  await vi.waitFor(() => expect(calls.length === 0 || calls.at(-1)!.startsWith("GET") || calls.length > before).toBe(true));
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  await dialog.updateComplete;
};
const type = async (selector: string, value: string) => {
  const field = root().querySelector<HTMLElement & { value: string }>(selector)!;
  field.value = value;
  field.dispatchEvent(new Event("sl-input"));
  await dialog.updateComplete;
};

beforeEach(async () => {
  record = { access: "anyone", invites: [], codes: [] };
  calls = [];
  failAccess = false;
  vi.stubGlobal("fetch", vi.fn(async (url: string, init?: RequestInit) => serve(String(url), init)));
  dialog = document.createElement("velmora-who-can-watch-dialog");
  document.body.append(dialog);
});
afterEach(() => {
  dialog.remove();
  vi.unstubAllGlobals();
});

describe("the Who can watch dialog", () => {
  it("switches to invited people, invites, adds a code and removes an invite, reloading after each change", async () => {
    void dialog.show({ token: "tok", title: null });
    await settle();
    expect(root().querySelector("sl-radio-group")!.getAttribute("label")).toBe("Who can watch “Untitled”");
    expect(root().querySelector(".invites")).toBeNull();

    const group = root().querySelector<HTMLElement & { value: string }>("sl-radio-group")!;
    group.value = "invited";
    group.dispatchEvent(new Event("sl-change"));
    await settle();
    expect(calls.slice(-2)).toEqual(["PUT /v1/links/tok/access", "GET /v1/links/tok/access"]);
    expect(text()).toContain("No one yet.");

    await type("sl-textarea", "a@x.test, b@x.test");
    root().querySelector<HTMLElement>("sl-button.invite")!.click();
    await settle();
    expect(text()).toContain("a@x.test added by you");
    expect(root().querySelector<HTMLTextAreaElement>("sl-textarea")!.value).toBe("");

    await type("sl-input[type=number]", "5");
    root().querySelector<HTMLElement>("sl-button.add-code")!.click();
    await settle();
    expect(text()).toContain("random 0 of 5 uses");

    root().querySelector<HTMLElement>('sl-icon-button[label="Remove a@x.test"]')!.click();
    await settle();
    expect(calls).toContain("DELETE /v1/links/tok/invites/a%40x.test");
    expect(text()).not.toContain("a@x.test");
    expect(text()).toContain("b@x.test");
  });

  it("shows why the record couldn't be loaded", async () => {
    failAccess = true;
    void dialog.show({ token: "tok", title: "Talk" });
    await settle();
    expect(root().querySelector('[role="alert"]')!.textContent).toBe("That link is gone.");
  });
});
