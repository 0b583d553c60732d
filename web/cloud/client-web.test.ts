// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cloudRequest } from "./request";
import { storeSessionToken } from "./session-token";

// The web pages: the service's cookie is the session, so no token travels.
afterEach(() => vi.unstubAllGlobals());

describe("cloudRequest outside the program", () => {
  it("sends no token and no version, and ignores rotation", async () => {
    const sent: { url: string; init: RequestInit }[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string, init: RequestInit) => {
        sent.push({ url, init });
        return new Response("{}", { status: 200, headers: { "Content-Type": "application/json", "set-auth-token": "t" } });
      }),
    );
    await storeSessionToken("ignored");
    await cloudRequest("GET", "/v1/me");
    await cloudRequest("GET", "/v1/me");
    const headers = sent.map(({ init }) => new Headers(init.headers));
    expect(headers.map((h) => [h.get("Authorization"), h.get("X-Velmora-Version")])).toEqual([
      [null, null],
      [null, null],
    ]);
    expect(sent[0]!.init.credentials).toBe("same-origin");
    expect(localStorage.getItem("cloud.token")).toBeNull();
  });
});
