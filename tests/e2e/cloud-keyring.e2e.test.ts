import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { App, deepFindScript, until, untilPageStorageOnDisk } from "./driver";
import { pageBundle } from "./page-bundle";
import { SessionBus } from "./shell-keyring";

// The program's cloud client in its real page, with gnome-keyring (or a keyring that doesn't
// answer) and the real service: where the session token is kept, what a keyring that can't be
// used leaves behind, and the update lock across restarts. The client is bundled with the test
// service's address, as a build pointed at that service would be; where a run is about what the
// program does as it starts, its own pages are pointed at the service (VELMORA_TEST_CLOUD).

let cloud: CloudService;
let oldCloud: CloudService;
let script: string;
let oldScript: string;
let bus: SessionBus | undefined;
let app: App | undefined;

beforeAll(async () => {
  cloud = await CloudService.start({ mail: false });
  oldCloud = await CloudService.start({ mail: false, args: ["--min-version", "0.2.0", "--update-url", "https://velmora.example/get"] });
  script = await pageBundle("cloud-client-entry.ts", "cloudClient", { VITE_VELMORA_CLOUD: cloud.origin });
  oldScript = await pageBundle("cloud-client-entry.ts", "cloudClient", { VITE_VELMORA_CLOUD: oldCloud.origin });
}, 180_000);
afterEach(async () => {
  await app?.stop();
  app = undefined;
  bus?.stop();
  bus = undefined;
});
afterAll(async () => {
  await cloud?.stop();
  await oldCloud?.stop();
});

/** Ends a run the way a user quits it, once web storage has reached the disk (WebKit writes it shortly after a change). */
async function quit(a: App): Promise<void> {
  await untilPageStorageOnDisk(a);
  await a.stop();
}

async function launch(env: Record<string, string>, home?: string): Promise<App> {
  app = await App.start({ env, ...(home ? { home } : {}) });
  await until("the main window", () => app!.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60_000);
  await app.useWindow("main", 60_000);
  return app;
}

/** Runs `body` in the main page with `c` the bundled cloud client. */
function inPage<T>(a: App, bundle: string, body: string, ...args: unknown[]): Promise<T> {
  return a.run<T>(`if (!window.cloudClient) { ${bundle} }\nconst c = window.cloudClient;\n${body}`, ...args);
}

describe("the session token in gnome-keyring", () => {
  it("is kept as the origin and the token, signs requests, and is forgotten on sign-out", async () => {
    bus = await SessionBus.start(true);
    const a = await launch({ DBUS_SESSION_BUS_ADDRESS: bus.address });
    const email = `keyring.${Date.now()}@example.com`;
    const after = await inPage<{ stored: string | null; web: string | null; name: string; problem: unknown }>(
      a,
      script,
      `await c.accountStore.signUp({ name: "Kay", email: args[0], password: "correct horse" });
       return { stored: await ipc.invoke("session_token_get"), web: localStorage.getItem("cloud.token"),
                name: c.accountStore.me.user.name, problem: c.keychainState.problem };`,
      email,
    );
    expect(after.stored).toMatch(new RegExp(`^${cloud.origin.replace(/\./g, "\\.")} [A-Za-z0-9_-]{20,}$`));
    expect([after.web, after.name, after.problem]).toEqual([null, "Kay", null]);

    // The next run finds the account through the keyring. It starts from the cached account, so
    // this run ends the way a user quits it, after web storage has reached the disk.
    await quit(a);
    const again = await launch({ DBUS_SESSION_BUS_ADDRESS: bus.address }, a.home);
    const next = await inPage<{ email: string | null; status: string; problem: unknown }>(
      again,
      script,
      // Read without assuming an account, so a run that finds none shows the status it has instead.
      `await c.accountStore.refresh(); return { email: c.accountStore.me?.user.email ?? null, status: c.accountStore.status, problem: c.keychainState.problem ?? null };`,
    );
    expect(next).toEqual({ email, status: "signedIn", problem: null });
    const out = await inPage<{ stored: string | null }>(
      again,
      script,
      `await c.accountStore.signOut(); return { stored: await ipc.invoke("session_token_get") };`,
    );
    expect(out.stored).toBeNull();
  });

  it.each([
    ["without a Secret Service", false, "none"],
    ["with a locked keyring", "locked", "locked"],
  ] as const)("%s uses last run's web copy once, deletes it, and shows the one-time notice", async (_, keyring, problem) => {
    // Last run: the keyring couldn't be used and the user chose to keep the sign-in unencrypted.
    bus = await SessionBus.start(keyring);
    const a = await launch({ DBUS_SESSION_BUS_ADDRESS: bus.address });
    const email = `nokeyring.${Date.now()}@example.com`;
    const first = await inPage<{ web: string | null; problem: string }>(
      a,
      script,
      `c.keychainState.setKeepUnencrypted(true);
       await c.accountStore.signUp({ name: "Noa", email: args[0], password: "correct horse" });
       return { web: localStorage.getItem("cloud.token"), problem: c.keychainState.problem };`,
      email,
    );
    expect(first.problem).toBe(problem);
    expect(first.web).toMatch(new RegExp(`^${cloud.origin.replace(/\./g, "\\.")} `));

    // This run: the choice is gone (another build, or the user unchecked it elsewhere). The
    // program's own page, pointed at the service, finds last run's copy as it starts. The cached
    // account gets another name, so the menu shows "Noa" only once the service has answered a
    // request signed with that copy.
    await a.run(
      `localStorage.removeItem("secrets.keepUnencrypted");
       const account = JSON.parse(localStorage.getItem("cloud.account"));
       account.user.name = "Cached";
       localStorage.setItem("cloud.account", JSON.stringify(account));`,
    );
    await quit(a);
    const again = await launch({ DBUS_SESSION_BUS_ADDRESS: bus.address, VELMORA_TEST_CLOUD: cloud.origin }, a.home);
    const second = await until(
      "the one-time notice and the account's name",
      () =>
        again.run<{ title: string; text: string; web: string | null } | false>(
          `${deepFindScript}
           const notice = deepFind("velmora-keychain-notice")?.shadowRoot?.querySelector("sl-dialog");
           const menu = deepFind("velmora-account-menu")?.shadowRoot?.querySelector(".trigger");
           if (!notice?.open || menu?.getAttribute("aria-label") !== "Noa") return false;
           return { title: notice.label, text: notice.querySelector("p.found").textContent.replace(/\\s+/g, " ").trim(),
                    web: localStorage.getItem("cloud.token") };`,
        ),
      60_000,
    );
    expect(second).toEqual({
      title: "Your sign-in isn't saved here",
      text: "When this computer had no keyring, earlier versions of Velmora saved your sign-in on it unencrypted, without asking. Velmora has now deleted that copy. You're still signed in until Velmora quits.",
      web: null,
    });
  });
});

describe("the update lock", () => {
  it("locks the program across a restart until the version changes; a real 426 sets it, a later 200 lifts it", async () => {
    const a = await launch({});
    const locked = await inPage<{ lock: unknown; stored: string | null }>(
      a,
      oldScript,
      `try { await c.cloudRequest("GET", "/v1/me"); } catch (e) { if (e.status !== 426) throw e; }
       return { lock: c.updateLock.current, stored: localStorage.getItem("cloud.updateRequired") };`,
    );
    expect(locked.lock).toEqual({ version: "0.1.16", minVersion: "0.2.0", updateUrl: "https://velmora.example/get" });

    const shown = (x: App) =>
      x.run<string | null>(`
        const find = (root) => { for (const el of root.querySelectorAll("*")) {
          if (el.localName === "velmora-update-lock") return el;
          if (el.shadowRoot) { const f = find(el.shadowRoot); if (f) return f; } } return null; };
        const lock = find(document);
        const dialog = lock && lock.shadowRoot && lock.shadowRoot.querySelector("sl-dialog");
        return dialog && dialog.open ? dialog.textContent.replace(/\\s+/g, " ").trim() : null;`);
    await quit(a);
    const again = await launch({}, a.home);
    const text = await until("the lock screen", () => shown(again).then((t) => t ?? undefined), 60_000);
    expect(text).toContain("This version (0.1.16) no longer works with Velmora's servers. Install version 0.2.0 or later to keep using Velmora.");

    // A lock that an older version stored doesn't hold for this one.
    await again.run(`const r = JSON.parse(localStorage.getItem("cloud.updateRequired")); r.version = "0.1.15";
      localStorage.setItem("cloud.updateRequired", JSON.stringify(r));`);
    await quit(again);
    const updated = await launch({}, a.home);
    await until("the page", () => updated.run<boolean>(`return document.readyState === "complete";`), 60_000);
    expect(await shown(updated)).toBeNull();

    // A real 426 sets the lock again, and the service's next 200 lifts it, in the page and on disk.
    const lifted = await inPage<{ locked: unknown; after: unknown; stored: string | null }>(
      updated,
      oldScript,
      `try { await c.cloudRequest("GET", "/v1/me"); } catch (e) { if (e.status !== 426) throw e; }
       const locked = c.updateLock.current;
       await c.cloudRequest("GET", "/health");
       return { locked, after: c.updateLock.current, stored: localStorage.getItem("cloud.updateRequired") };`,
    );
    expect(lifted.locked).toMatchObject({ minVersion: "0.2.0" });
    expect(lifted).toMatchObject({ after: null, stored: null });
  });
});
