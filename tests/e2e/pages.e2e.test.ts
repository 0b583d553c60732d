// What the pages get from the program: the navigation guard, the served pages and their policy,
// and the IPC round trip with JSON, raw bytes and channels.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { App, sleep, until, velmoraBin } from "./driver";

let app: App;
beforeAll(async () => {
  app = await App.start();
  await until("main to be shown", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }));
});
afterAll(async () => app?.stop());

function ask(url: string) {
  return app.exec(`setTimeout(() => { location.href = arguments[0]; }, 0); return 1;`, url);
}

/** Asks for a navigation the guard refuses: after a moment the page is where it was. */
async function refused(url: string) {
  await ask(url);
  await sleep(700);
  return app.url();
}

/** Asks for a navigation the guard lets through, and waits for the page to reach its scheme. */
async function allowed(url: string) {
  await ask(url);
  const scheme = new URL(url).protocol;
  return until(`the page at ${url}`, async () => {
    const now = await app.url();
    return now.startsWith(scheme) && now;
  });
}

describe("the navigation guard", () => {
  it("keeps the page on outside addresses and lets about: and blob: through", async () => {
    expect(await refused("https://example.com/")).toBe("app://localhost/index.html");
    expect(await refused("file:///etc/passwd")).toBe("app://localhost/index.html");
    const blob = await app.exec<string>(
      `return URL.createObjectURL(new Blob(["<p>made here</p>"], { type: "text/html" }));`,
    );
    expect(await allowed(blob)).toMatch(/^blob:app:\/\/localhost\//);
    expect(await allowed("about:blank")).toBe("about:blank");
    expect(await allowed("app://localhost/index.html")).toBe("app://localhost/index.html");
    await until("the page to come back", () => app.exec<boolean>("return !!window.__VELMORA_IPC__"));
  });
});

describe("served pages", () => {
  it("answers every route with a page and puts the policy on HTML answers only", async () => {
    const answers = await app.run<Record<string, { type: string; policy: string | null; body: string }>>(`
      const out = {};
      for (const path of ["/", "/index.html", "/some/client/route", "/assets/missing.js", "/splash", "/favicon.svg"]) {
        const res = await fetch(path);
        out[path] = { type: res.headers.get("content-type"), policy: res.headers.get("content-security-policy"), body: await res.text() };
      }
      return out;`);
    const index = answers["/index.html"]!;
    for (const path of ["/", "/some/client/route", "/assets/missing.js"]) expect(answers[path]!.body).toBe(index.body);
    expect(answers["/splash"]!.body).toContain("wordmark-white.svg");
    expect(answers["/favicon.svg"]!.policy).toBeNull();
    expect(answers["/favicon.svg"]!.type).toBe("image/svg+xml");

    // Every script file of the build is named by the SHA-256 of its bytes.
    const policy = index.policy!;
    expect(policy).toContain("script-src 'self' 'wasm-unsafe-eval' 'sha256-");
    expect(policy).toContain("style-src 'self' 'unsafe-inline'");
    const dist = join(velmoraBin, "../../dist");
    const scripts = readdirSync(join(dist, "assets")).filter((f) => /\.m?js$/.test(f));
    expect(scripts.length).toBeGreaterThan(0);
    for (const file of scripts) {
      const hash = createHash("sha256").update(readFileSync(join(dist, "assets", file))).digest("base64");
      expect(policy).toContain(`'sha256-${hash}'`);
    }
    expect(answers["/splash"]!.policy).toContain("'sha256-");
  });
});

describe("the IPC round trip", () => {
  it("carries JSON both ways and rejects with the command's error", async () => {
    const value = { text: "grüße – 日本語 – 🎬", n: [1, 2.5, -3], nested: { ok: true, none: null } };
    expect(await app.invoke("plugin:automation|echo", value)).toEqual(value);
    await expect(app.invoke("nope")).rejects.toThrow("command nope not found");
    await expect(app.invoke("plugin:window|set_title", {})).rejects.toThrow(/missing required key title/);
  });

  it("carries a 64 MiB raw body both ways without base64", async () => {
    const result = await app.run<{ same: boolean; size: number; type: string }>(`
      const size = 64 << 20;
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i++) bytes[i] = (i * 131 + 7) & 255;
      const back = await ipc.invoke("plugin:automation|echo", bytes);
      const view = new Uint8Array(back);
      let same = view.length === size;
      for (let i = 0; same && i < size; i++) same = view[i] === bytes[i];
      return { same, size: view.length, type: Object.prototype.toString.call(back) };`);
    expect(result).toEqual({ same: true, size: 64 << 20, type: "[object ArrayBuffer]" });
  });

  it("delivers 10,000 channel messages in order", async () => {
    const result = await app.run<{ count: number; ordered: boolean; answer: number }>(`
      const seen = [];
      let finish;
      const all = new Promise((r) => (finish = r));
      const id = ipc.transformCallback((m) => { seen.push(m.n); if (seen.length === 10000) finish(); });
      const answer = await ipc.invoke("plugin:automation|channel_burst", { count: 10000, channel: { $channel: id } });
      await all;
      return { count: seen.length, ordered: seen.every((n, i) => n === i), answer };`);
    expect(result).toEqual({ count: 10000, ordered: true, answer: 10000 });
  });
});
