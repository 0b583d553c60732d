import { createServer, request as forward, type Server } from "node:http";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { CloudService } from "../servers/cloud-service";
import { MemoryStorage } from "./memory-storage";

// The cloud client as the desktop program runs it (a keychain behind the page bridge, the
// program's version header), talking to the real service. A small proxy in front of the service
// forces the answers the service never gives on purpose (418 and 500 without a body, 502, 204).

type Client = typeof import("../../web/cloud/index");
type Store = typeof import("../../web/cloud/account-store");

let cloud: CloudService;
let proxy: Server;
let proxyOrigin: string;
let keychain: string | null = null;
const keychainCalls: string[] = [];

function listen(server: Server): Promise<string> {
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      done(`http://127.0.0.1:${typeof address === "object" && address ? address.port : 0}`);
    }),
  );
}

function startProxy(target: string): Promise<string> {
  proxy = createServer((req, res) => {
    const forced = /^\/force\/(\d{3})$/.exec(req.url ?? "");
    if (forced) {
      res.writeHead(Number(forced[1]));
      res.end();
      return;
    }
    const upstream = forward(`${target}${req.url}`, { method: req.method, headers: req.headers }, (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    });
    upstream.on("error", () => {
      res.writeHead(502);
      res.end();
    });
    req.pipe(upstream);
  });
  return listen(proxy);
}

/** A fresh page of the desktop program whose build points at `origin`. */
async function desktopPage(origin: string): Promise<{ client: Client; store: Store }> {
  vi.resetModules();
  vi.stubEnv("VITE_VELMORA_CLOUD", origin);
  const page = globalThis as unknown as Record<string, unknown>;
  page["window"] = globalThis;
  page["__VELMORA_TARGET__"] = "linux";
  page["__VELMORA_IPC__"] = {
    invoke: async (cmd: string, args?: { token?: string }) => {
      keychainCalls.push(cmd);
      if (cmd === "session_token_get") return keychain;
      if (cmd === "session_token_set") keychain = args!.token!;
      if (cmd === "session_token_delete") keychain = null;
      return null;
    },
  };
  return { client: await import("../../web/cloud/index"), store: await import("../../web/cloud/account-store") };
}

beforeAll(async () => {
  const storage = globalThis as unknown as Record<string, unknown>;
  storage["localStorage"] = new MemoryStorage();
  storage["sessionStorage"] = new MemoryStorage();
  cloud = await CloudService.start({ mail: false, args: ["--min-version", "0.1.16"] });
  proxyOrigin = await startProxy(cloud.origin);
});
afterAll(async () => {
  proxy?.close();
  await cloud?.stop();
  vi.unstubAllEnvs();
});

describe("the client's failures", () => {
  it("is offline when nothing answers", async () => {
    const closed = createServer();
    const origin = await listen(closed);
    await new Promise((done) => closed.close(done));
    const { client } = await desktopPage(origin);
    await expect(client.cloudRequest("GET", "/v1/me")).rejects.toMatchObject({ status: 0, code: "offline" });
  });

  it.each([
    ["/force/418", 418, "http_418", "Velmora's servers couldn't do that (error 418). If it keeps happening, write to support@velmora.example."],
    ["/force/500", 500, "http_500", "Something went wrong on Velmora's servers. Try again in a few minutes, and if it keeps happening, write to support@velmora.example."],
    ["/force/502", 502, "http_502", "Velmora's servers aren't answering right now. Try again in a few minutes."],
    ["/v1/me", 401, null, null],
  ])("%s gives %i", async (path, status, code, message) => {
    const { client } = await desktopPage(proxyOrigin);
    const failure = await client.cloudRequest("GET", path).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(client.CloudError);
    expect(failure).toMatchObject({ status });
    // The service's own failures carry their code and sentence.
    const error = failure as InstanceType<Client["CloudError"]>;
    if (code) expect([error.code, error.message]).toEqual([code, message]);
    else expect([typeof error.code, error.message.length > 0, error.detail["error"]]).toEqual(["string", true, error.code]);
  });
});

describe("the update lock from the service", () => {
  it("locks on 426, keeps the lock through a 204, and lifts it on the next answer", async () => {
    const newer = await CloudService.start({ mail: false, args: ["--min-version", "0.2.0", "--update-url", "https://velmora.example/get"] });
    try {
      // The proxy passes the version header on; its forced 204 stands for a bodiless success.
      proxy.close();
      proxyOrigin = await startProxy(newer.origin);
      const { client } = await desktopPage(proxyOrigin);
      await expect(client.cloudRequest("GET", "/v1/me")).rejects.toMatchObject({ status: 426, code: "update_required" });
      expect(client.updateLock.current).toEqual({ version: "0.1.16", minVersion: "0.2.0", updateUrl: "https://velmora.example/get" });
      expect(await client.cloudRequest("POST", "/force/204")).toBeNull();
      expect(client.updateLock.locked).toBe(true);
      // A new page of the same version finds the lock.
      const again = await desktopPage(proxyOrigin);
      expect(again.client.updateLock.locked).toBe(true);
      expect(await again.client.cloudRequest("GET", "/health")).toMatchObject({});
      expect(again.client.updateLock.locked).toBe(false);
      expect(localStorage.getItem("cloud.updateRequired")).toBeNull();
    } finally {
      proxy.close();
      proxyOrigin = await startProxy(cloud.origin);
      await newer.stop();
    }
  });
});

describe("an account on the real service", () => {
  it("signs up, keeps the token in the keychain as origin and token, and forgets it on sign-out", async () => {
    localStorage.clear();
    keychain = null;
    const { store } = await desktopPage(cloud.origin);
    const { accountStore } = store;
    const email = `ann.${Date.now()}@example.com`;
    await accountStore.signUp({ name: "Ann", email, password: "correct horse" });
    expect([accountStore.status, accountStore.me?.user.name, accountStore.me?.user.email]).toEqual(["signedIn", "Ann", email]);
    expect(keychain).toMatch(new RegExp(`^${cloud.origin.replace(/\./g, "\\.")} [A-Za-z0-9_-]{20,}$`));
    const token = keychain!.split(" ")[1]!;
    expect(localStorage.getItem("cloud.token")).toBeNull();

    // A new page finds the account through the keychain alone.
    const next = await desktopPage(cloud.origin);
    await next.store.accountStore.refresh();
    expect(next.store.accountStore.me?.user.email).toBe(email);

    await next.store.accountStore.signOut();
    expect([next.store.accountStore.status, keychain]).toEqual(["signedOut", null]);
    const revoked = await fetch(`${cloud.origin}/v1/me`, { headers: { Authorization: `Bearer ${token}` } });
    expect(revoked.status).toBe(401);

    // Signing in again with a wrong password shows the service's own sentence.
    await expect(next.store.accountStore.signIn(email, "wrong password")).rejects.toMatchObject({ status: 401 });
    expect(await next.store.accountStore.signIn(email, "correct horse")).toBe("in");
    expect(keychain).not.toContain(token);
  });
});
