// What the client tests share: the page's web storage in Node, an account on the real service,
// and waiting on a condition.
import { expect } from "vitest";
import { MemoryStorage } from "./memory-storage";

/** Gives the client's modules fresh local and session storage. */
export function installWebStorage(): void {
  const page = globalThis as unknown as Record<string, unknown>;
  page["localStorage"] = new MemoryStorage();
  page["sessionStorage"] = new MemoryStorage();
}

/** Signs a new account "Ann" up and answers its session token; with `agree`, it has agreed to the use policy. */
export async function signUp(origin: string, email: string, { agree = false } = {}): Promise<string> {
  const answer = await fetch(`${origin}/api/auth/sign-up/email`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" },
    body: JSON.stringify({ name: "Ann", email, password: "correct horse" }),
  });
  const token = answer.headers.get("set-auth-token")!;
  if (agree) {
    const agreed = await fetch(`${origin}/v1/me/policy`, { method: "POST", headers: { Authorization: `Bearer ${token}` } });
    expect(agreed.status).toBe(200);
  }
  return token;
}

/** Waits until `check` holds, looking every 50 ms; fails naming `what` after `ms`. */
export async function until(check: () => boolean, what: string, ms = 60_000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
