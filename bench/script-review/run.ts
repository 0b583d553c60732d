// Script review under load, each figure beside its anchor from the same run:
//  - the review page in Chromium with a 10,000-word script and 500 placed comments: time to the
//    first full draw (every thread listed, every quote highlighted), against the same page and
//    script without comments (goal ≤ 1.5×);
//  - velmora-cloud answering that link's public page under wrk (bench/cloud-load's settings:
//    4 threads, 64 connections, loopback), against the same service sending the same JSON bytes
//    as a static file (goal ≥ 0.5× the requests per second).
// Full run: 7 page loads each and 30 s of wrk each. --quick: 2 loads and 2 s (checks that it runs).
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { chromium } from "playwright-core";
import { median } from "../support/measure";

const quick = process.argv.includes("--quick");
const root = resolve(import.meta.dirname, "../..");
const binary = join(root, "build/bin/velmora-cloud");
const work = mkdtempSync(join(tmpdir(), "velmora-review-bench-"));
const web = join(work, "web");
const loads = quick ? 2 : 7;
const duration = quick ? "2s" : "30s";

// The pages the service serves, with the answer copied in beside them as a static file.
execFileSync("cp", ["-r", join(root, "build/dist"), web]);
writeFileSync(join(work, "config.json"), JSON.stringify({ limits: { postsPerAddressMinute: 100_000_000 } }));
const service = spawn(binary, ["--host", "127.0.0.1", "--port", "0", "--data", join(work, "data"), "--web", web, "--config", join(work, "config.json")], {
  stdio: ["ignore", "pipe", "pipe"],
});
const stop = () => {
  service.kill("SIGTERM");
  rmSync(work, { recursive: true, force: true });
};
process.on("exit", stop);

const origin = await new Promise<string>((done, fail) => {
  let output = "";
  service.stdout!.on("data", (chunk) => {
    output += chunk;
    const found = /listening on (http\S+)/.exec(output);
    if (found) done(found[1]!);
  });
  service.on("exit", (code) => fail(new Error(`velmora-cloud ended (${code}): ${output}`)));
});

const program = { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16", Origin: "app://localhost" };
const made = await fetch(`${origin}/api/auth/sign-up/email`, { method: "POST", headers: program, body: JSON.stringify({ name: "Bench", email: "bench@example.com", password: "bench-password" }) });
const token = made.headers.get("set-auth-token")!;
const owner = { ...program, Authorization: `Bearer ${token}` };
await fetch(`${origin}/v1/me/policy`, { method: "POST", headers: owner });

// 10,000 words in 100 paragraphs of 100, each word numbered so quotes are unique.
const paragraphs = Array.from({ length: 100 }, (_, p) => Array.from({ length: 100 }, (_, w) => `word${p * 100 + w}`).join(" ") + ".");
const markdown = paragraphs.join("\n\n");
const plain = paragraphs.join("\n\n");
const share = async (path: string) =>
  (await (await fetch(`${origin}/v1/script-links`, { method: "POST", headers: owner, body: JSON.stringify({ text: markdown, plainText: plain, title: "Bench", scriptPath: path, emailComments: false }) })).json()) as { token: string };
const busy = await share("Scripts/Busy.md");
const quiet = await share("Scripts/Quiet.md");
for (let i = 0; i < 500; i++) {
  const quote = `word${i * 20} word${i * 20 + 1}`;
  const start = plain.indexOf(quote);
  const answer = await fetch(`${origin}/v1/script-links/${busy.token}/comments`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ text: `Comment ${i}`, quote, anchor: { start, end: start + quote.length }, revision: 1, name: "Reader", website: "" }),
  });
  if (!answer.ok) throw new Error(`comment ${i}: ${await answer.text()}`);
}
const page = await (await fetch(`${origin}/v1/script-links/${busy.token}`)).text();
mkdirSync(join(web, "bench"), { recursive: true });
writeFileSync(join(web, "bench/page.json"), page);

// --- the page in Chromium ---
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });
async function firstDraw(linkToken: string, threads: number): Promise<number> {
  const tab = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const started = performance.now();
  await tab.goto(`${origin}/r/${linkToken}`);
  await tab.waitForFunction(
    (threads) => {
      const page = document.querySelector("velmora-review-page");
      if (!page?.querySelector(".script p")) return false;
      if (page.querySelectorAll(".thread").length !== threads) return false;
      return threads === 0 || (CSS.highlights.get("review-comments")?.size ?? 0) === threads;
    },
    threads,
    { timeout: 120_000, polling: "raf" },
  );
  const ms = performance.now() - started;
  await tab.close();
  return ms;
}
const withComments: number[] = [];
const without: number[] = [];
await firstDraw(quiet.token, 0); // warms the page's files
for (let i = 0; i < loads; i++) {
  without.push(await firstDraw(quiet.token, 0));
  withComments.push(await firstDraw(busy.token, 500));
}
await browser.close();

// --- the public page under wrk ---
function wrk(url: string): number {
  const out = execFileSync("wrk", ["-t4", "-c64", `-d${duration}`, "--timeout", "30s", url], { encoding: "utf8" });
  const bad = /Non-2xx or 3xx responses: (\d+)/.exec(out);
  if (bad) throw new Error(`${bad[1]} failed answers from ${url}`);
  return Number(/Requests\/sec:\s+([\d.]+)/.exec(out)![1]);
}
const staticRps = wrk(`${origin}/bench/page.json`);
const pageRps = wrk(`${origin}/v1/script-links/${busy.token}`);

const load = execFileSync("uptime", { encoding: "utf8" }).trim();
console.log(`script review bench (${quick ? "quick" : "full"}), ${load}`);
console.log(`first full draw, 10,000 words: no comments (anchor) median ${median(without).toFixed(0)} ms; 500 placed comments median ${median(withComments).toFixed(0)} ms`);
console.log(`draw ratio: ${(median(withComments) / median(without)).toFixed(2)}x (goal <= 1.5x)`);
console.log(`public page JSON (${page.length} bytes): static file (anchor) ${staticRps.toFixed(0)} req/s; /v1/script-links/{token} ${pageRps.toFixed(0)} req/s`);
console.log(`rps ratio: ${(pageRps / staticRps).toFixed(2)}x (goal >= 0.5x)`);
service.kill("SIGTERM");
process.exit(0);
