import { describe, expect, it } from "vitest";
import type { AccountMe, AccountOrg } from "../account-store";
import { countsAgainstChoices, fileDetail, type CloudFile } from "./files";
import { backupCodesText, dataFileName, deletionConfirmed, groupedSecret, looksLikeConfirmationCode, sizeText } from "./format";
import { encodePicture, moved, PictureError, squareOf, zoomed } from "./picture";

describe("size text", () => {
  it.each([
    [0, "0 GB"],
    [999, "999 bytes"],
    [1_500, "1 KB"],
    [999_999, "999 KB"],
    [25_700_000, "25 MB"],
    [1_000_000_000, "1 GB"],
    [1_250_000_000, "1.3 GB"],
    [2_000_000_000_000, "2 TB"],
    [12_345_000_000_000, "12.3 TB"],
  ])("%d bytes read %s", (bytes, text) => expect(sizeText(bytes)).toBe(text));
});

describe("account texts and files", () => {
  it("names the data file by the UTC day and the backup file's text", () => {
    // 23:30 on the 31st in New York is already the 1st in UTC.
    expect(dataFileName(new Date("2026-01-01T04:30:00Z"))).toBe("velmora-data-2026-01-01.json");
    expect(backupCodesText("ann@example.test", ["aaaa-1111", "bbbb-2222"])).toBe(
      "Velmora backup codes\nFor ann@example.test. Each one signs you in once, in place of a code from your authenticator app.\n\naaaa-1111\nbbbb-2222\n",
    );
  });

  it.each([
    ["123456", true],
    [" 123456 ", true],
    ["12345", false],
    ["ABCD-1234-EFGH", false],
    ["1234567", false],
  ])("an invite code %j looks like the confirmation code: %s", (code, expected) => expect(looksLikeConfirmationCode(code)).toBe(expected));

  it.each([
    ["  Ann@Example.TEST ", "ann@example.test", true],
    ["ann@example.tes", "ann@example.test", false],
    ["", "", false],
  ])("deleting with %j typed for %j is allowed: %s", (typed, email, expected) => expect(deletionConfirmed(typed, email)).toBe(expected));

  it("groups the two-step secret in fours", () => {
    expect(groupedSecret("otpauth://totp/Velmora:ann?secret=JBSWY3DPEHPK3PXPAB&issuer=Velmora")).toBe("JBSW Y3DP EHPK 3PXP AB");
    expect(groupedSecret("not an address")).toBe("");
  });

  const org = (id: string, extra: Partial<AccountOrg> = {}): AccountOrg => ({
    id,
    name: id.toUpperCase(),
    role: "member",
    active: true,
    storage: { full: false, canUpload: true },
    ...extra,
  });
  const me = (orgs: AccountOrg[]): AccountMe => ({
    user: { userId: "u1", name: "Ann", email: "ann@example.test" },
    orgs,
    admin: false,
    library: null,
    impersonatedBy: null,
  });
  const file = (extra: Partial<CloudFile> = {}): CloudFile => ({
    id: "f1",
    name: "Talk.mp4",
    size: 2_500_000,
    contentType: "video/mp4",
    orgId: null,
    leftOrg: null,
    linked: false,
    copyOf: null,
    notCounted: false,
    ...extra,
  });

  it("offers where a file may count: own storage, open organizations, its own, and one the user left", () => {
    const orgs = [org("open"), org("full", { storage: { full: true, canUpload: true } }), org("watch", { role: "viewer" }), org("admins", { storage: { full: false, canUpload: false } })];
    expect(countsAgainstChoices(me(orgs), file()).map((c) => c.label)).toEqual(["My storage", "OPEN"]);
    expect(countsAgainstChoices(me(orgs), file({ orgId: "full" })).map((c) => c.label)).toEqual(["My storage", "OPEN", "FULL"]);
    const left = countsAgainstChoices(me(orgs), file({ orgId: "gone", leftOrg: { name: "Globex", deletesAt: Date.UTC(2027, 0, 15) } }));
    expect(left.at(-1)).toMatchObject({ value: "gone", label: "Globex (you left)" });
    expect(left.at(-1)?.note).toMatch(/^deleted .*2027.* unless you move it$/);
  });

  it.each([
    [file(), "2 MB"],
    [file({ notCounted: true }), "2 MB, not counted"],
    [file({ copyOf: "f0", linked: true }), "2 MB · a smaller copy for phones · shared"],
  ])("describes a file as %#", (f, text) => expect(fileDetail(f)).toBe(text));
});

describe("profile picture", () => {
  it("keeps the placed square inside the picture and zooms in steps", () => {
    expect(squareOf(400, 200, { centerX: 200, centerY: 100, zoom: 1 })).toEqual({ x: 100, y: 0, side: 200 });
    expect(squareOf(400, 200, { centerX: 390, centerY: 0, zoom: 2 })).toEqual({ x: 300, y: 0, side: 100 });
    expect(moved(400, 200, { centerX: 200, centerY: 100, zoom: 1 }, -500, 50)).toEqual({ centerX: 100, centerY: 100, zoom: 1 });
    expect(zoomed({ centerX: 0, centerY: 0, zoom: 1 }, 1.333).zoom).toBe(1.35);
    expect(zoomed({ centerX: 0, centerY: 0, zoom: 1 }, 9).zoom).toBe(4);
  });

  // A canvas whose encoding shrinks with the quality, as a real encoder's does.
  const canvas = (webp: boolean, charsAt: (quality: number) => number, drawn: unknown[] = []) => () => ({
    width: 0,
    height: 0,
    getContext: () => ({ drawImage: (...args: unknown[]) => drawn.push(args) }) as unknown as CanvasRenderingContext2D,
    toDataURL: (type: string, quality = 0.92) => {
      const kind = type === "image/webp" && webp ? "image/webp" : "image/png";
      const head = `data:${kind === "image/png" && type === "image/jpeg" ? "image/jpeg" : kind};base64,`;
      return head + "A".repeat(Math.max(0, charsAt(quality) - head.length));
    },
  });

  it("takes the first quality that fits, as WebP when the canvas can, else JPEG", () => {
    const drawn: unknown[] = [];
    const url = encodePicture({} as CanvasImageSource, { x: 10, y: 20, side: 100 }, canvas(true, (q) => (q > 0.5 ? 60_000 : 40_000), drawn));
    expect(url.startsWith("data:image/webp")).toBe(true);
    expect(url.length).toBe(40_000);
    expect(drawn[0]).toEqual([{}, 10, 20, 100, 100, 0, 0, 256, 256]);
    expect(encodePicture({} as CanvasImageSource, { x: 0, y: 0, side: 1 }, canvas(false, () => 1_000)).startsWith("data:image/jpeg")).toBe(true);
  });

  it.each([
    ["too large at every quality", canvas(true, () => 49_153), "That picture couldn't be made small enough. Try another."],
    ["no drawing context", () => ({ ...canvas(true, () => 1)(), getContext: () => null }), "This device can't make the picture smaller."],
  ])("refuses a picture with %s", (_name, make, text) => {
    expect(() => encodePicture({} as CanvasImageSource, { x: 0, y: 0, side: 1 }, make)).toThrow(new PictureError(text));
  });
});
