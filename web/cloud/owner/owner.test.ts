import { beforeEach, describe, expect, it, vi } from "vitest";

const sent: { method: string; path: string; body: unknown }[] = [];
vi.mock("../request", () => ({
  cloudRequest: (method: string, path: string, body?: unknown) => {
    sent.push({ method, path, body });
    return Promise.resolve({});
  },
}));

const { ownerApi } = await import("./owner-api");
const { auditDetail, auditSentence, durationText, isHold, orgsText, takedownOutcome } = await import("./owner-format");

describe("the owner tools' calls", () => {
  beforeEach(() => (sent.length = 0));

  it.each([
    ["", "admin"],
    ["   ", "admin"],
    [" spam ring ", "spam ring"],
  ])("closing with the reason %j sends %j", async (typed, reason) => {
    await ownerApi.close("u1", typed, true);
    expect(sent).toEqual([{ method: "POST", path: "/v1/admin/users/u1/ban", body: { reason, preserve: true } }]);
  });

  it("finds accounts by the trimmed, encoded query", async () => {
    await ownerApi.findAccounts("  ann+test@example.com ").catch(() => {});
    expect(sent[0]?.path).toBe("/v1/admin/users?q=ann%2Btest%40example.com");
  });
});

describe("the owner tools' texts", () => {
  it.each([
    ["impersonate.start", "Started viewing the app as"],
    ["impersonate.end", "Stopped viewing the app as"],
    ["user.hold", "Put a legal hold on the data of"],
    ["case.reported", "Recorded a CyberTipline report"],
    ["org.create", "org.create"],
  ])("the action %s reads %j", (action, sentence) => expect(auditSentence(action)).toBe(sentence));

  it("shows an entry's details as pairs, objects as JSON", () => {
    expect(auditDetail({ reason: "admin", preserve: true, link: { token: "t1" } })).toBe('reason: admin · preserve: true · link: {"token":"t1"}');
    expect(auditDetail({})).toBe("");
  });

  it.each([
    [59, "1 min"],
    [45 * 60, "45 min"],
    [60 * 60, "1 h 0 min"],
    [125 * 60 + 20, "2 h 5 min"],
  ])("%d seconds read %j", (seconds, text) => expect(durationText(seconds)).toBe(text));

  it("marks the organizations an account runs and tells holds from evidence", () => {
    expect(orgsText([{ id: "1", name: "Acme", role: "admin" }, { id: "2", name: "Beta", role: "member" }])).toBe("Acme · owner, Beta");
    const base = { id: "c", account: { id: "u", email: null, name: null }, objects: [], reportNumber: "", days: 90, createdAt: 0 };
    expect(isHold({ ...base, reason: "legal_hold: Court 7" })).toBe(true);
    expect(isHold({ ...base, reason: "csam" })).toBe(false);
  });

  it.each([
    [{ strikes: 1, closed: false, emailed: true, evidence: null }, ["Took the link down.", "1 strike on the account.", "We emailed the person who shared it."]],
    [
      { strikes: 3, closed: true, emailed: false, evidence: null },
      ["Took the link down.", "3 strikes on the account.", "The account is closed.", "Couldn't email the person who shared it: tell them by hand."],
    ],
  ])("a take-down's outcome %#", (res, lines) => expect(takedownOutcome(res)).toEqual(lines));

  it("asks for the tip-line report when evidence was kept", () => {
    const lines = takedownOutcome({ strikes: 0, closed: true, emailed: true, evidence: "case1" });
    expect(lines.at(-1)).toContain("record the report number under Cases");
  });
});
