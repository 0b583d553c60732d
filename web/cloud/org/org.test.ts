import { describe, expect, it } from "vitest";
import { activitySentence } from "./activity";
import { deletedText, deletionBatch } from "./files-section";
import { inviteRequest, parseEmails, sentText } from "./invites-section";
import type { ActivityEntry, OrgMember, UsagePerson } from "./org-api";
import { storageOf } from "./people-tab";
import { csvCell, usageCsv, usageFileName } from "./usage-csv";

const person = (extra: Partial<UsagePerson>): UsagePerson => ({
  userId: "u",
  name: "Ann",
  email: "ann@example.test",
  member: true,
  files: 2,
  linkedFiles: 1,
  bytes: 1_234_567_890,
  limitBytes: 5_000_000_000,
  ...extra,
});

describe("usage spreadsheet", () => {
  it("writes members, people who left and gone accounts, with formulas defused and quoting where needed", () => {
    const csv = usageCsv([
      person({}),
      person({ name: '=HYPERLINK("http://x","y")', email: "@evil", member: false, limitBytes: null, bytes: 0, files: 0, linkedFiles: 0 }),
      person({ name: null, email: null, member: false, limitBytes: null, bytes: 500_000_000 }),
    ]);
    expect(csv).toBe(
      [
        "Name,Email,In the organization,Files,Shared files,Bytes,GB,Limit (GB)",
        "Ann,ann@example.test,yes,2,1,1234567890,1.23,5.00",
        `"'=HYPERLINK(""http://x"",""y"")",'@evil,left,0,0,0,0.00,`,
        ",,,2,1,500000000,0.50,",
        "",
      ].join("\n"),
    );
    expect(csv.charCodeAt(0)).not.toBe(0xfeff);
  });

  it.each([
    ["-12.5", "-12.5"],
    ["+1 555 0100", "'+1 555 0100"],
    ["\tcmd", "'\tcmd"],
    ["\rx", `"'\rx"`],
    ["a,b", '"a,b"'],
    ["line\nbreak", '"line\nbreak"'],
    ["plain", "plain"],
  ])("cell %j is written %j", (value, written) => expect(csvCell(value)).toBe(written));

  it("names the file after the organization and the UTC day", () => {
    expect(usageFileName("St. Mary's  School / Year 9", new Date("2026-03-01T23:59:00Z"))).toBe("St-Mary-s-School-Year-9-storage-2026-03-01.csv");
  });
});

describe("organization texts", () => {
  const entry = (kind: string, details: Record<string, unknown>): ActivityEntry => ({ id: "1", at: 0, actor: "Ann", byOperator: false, kind, details });

  it.each([
    ["rename", { name: "Acme" }, "renamed the organization Acme"],
    ["setting", { key: "perPersonBytes", value: null }, "took away the limit on each person's storage"],
    ["setting", { key: "perPersonBytes", value: 2_000_000_000 }, "limited each person's storage to 2 GB"],
    ["setting", { key: "uploads", value: "admins" }, "changed uploads"],
    ["joined", { via: "code", code: "ABCD-EFGH-JKLM" }, "joined, with invite code ABCD-EFGH-JKLM"],
    ["joined", { via: "domain" }, "joined through their email domain"],
    ["role", { name: "Bob", role: "admin" }, "made Bob an admin"],
    ["role", { name: "Bob", role: "member" }, "made Bob a member, not an admin"],
    ["role", { name: "Bob", role: "viewer" }, "changed Bob"],
    ["limit", { name: "Bob", limitBytes: null }, "gave Bob the organization's storage limit"],
    ["limit", { name: "Bob", limitBytes: 3_000_000 }, "limited the storage of Bob to 3 MB"],
    ["removed", { name: "" }, "removed someone whose account is gone"],
    ["invite.made", { code: "C", until: null, people: 1 }, "made invite code C, for 1 person"],
    ["invite.made", { code: "C", until: null, people: 4 }, "made invite code C, for 4 people"],
    ["invite.emailed", { code: "C", n: 1 }, "emailed invite code C to 1 address"],
    ["files.deleted", { n: 5, freed: 2_000_000, names: ["a.mp4", "b.mp4"] }, "deleted 5 files (2 MB): a.mp4, b.mp4 and 3 more"],
    ["files.deleted", { n: 1, freed: 2_000, names: [] }, "deleted 1 file (2 KB)"],
  ])("%s %j reads %j", (kind, details, sentence) => expect(activitySentence(entry(kind, details))).toBe(sentence));

  it("says how a person's storage is limited", () => {
    const m = (limitBytes: number | null, effectiveLimitBytes: number | null): OrgMember => ({
      userId: "u",
      name: "Bob",
      email: "b@x.test",
      role: "member",
      via: "code",
      joinedAt: 0,
      usedBytes: 2_000_000,
      limitBytes,
      effectiveLimitBytes,
    });
    expect([m(null, null), m(null, 1e9), m(5e9, 5e9)].map(storageOf)).toEqual(["2 MB stored", "2 MB of 1 GB", "2 MB of 5 GB (their own limit)"]);
  });

  it.each([
    [["", "30", "member", ""], { role: "member", expiresInDays: 30 }],
    [["25", "never", "viewer", " Year 9 "], { role: "viewer", maxUses: 25, note: "Year 9" }],
    [["0", "7", "member", ""], { role: "member", expiresInDays: 7 }],
  ])("a code form %j asks for %j", (fields, request) => expect(inviteRequest(...(fields as [string, string, string, string]))).toEqual(request));
});

describe("organization files and mailed codes", () => {
  it("sends the first 100 of 150 picked files and says what happened", () => {
    const picked = new Set(Array.from({ length: 150 }, (_, i) => `f${i}`));
    const batch = deletionBatch(picked);
    expect(batch).toHaveLength(100);
    expect(batch[0]).toBe("f0");
    expect(batch.at(-1)).toBe("f99");
    expect(deletedText(1, 2_000_000, 0)).toBe("Deleted 1 file, freeing 2 MB.");
    expect(deletedText(98, 3_000_000_000, 2)).toBe("Deleted 98 files, freeing 3 GB. Kept 2 files that share links use.");
    expect(deletedText(0, 0, 1)).toBe("Deleted 0 files, freeing 0 GB. Kept 1 file that a share link uses.");
  });

  it("reads addresses one per line or separated by commas, and words what was sent", () => {
    expect(parseEmails(" a@x.test,b@x.test\n\n c@x.test ;d@x.test,")).toEqual(["a@x.test", "b@x.test", "c@x.test", "d@x.test"]);
    expect(sentText({ sent: ["a@x.test"], notSent: [] })).toBe("Sent the code to a@x.test.");
    expect(sentText({ sent: ["a", "b"], notSent: [] })).toBe("Sent the code to 2 people.");
    expect(sentText({ sent: ["a", "b"], notSent: ["c"] })).toBe("Sent 2. Wait a minute, then send the other 1.");
  });
});
