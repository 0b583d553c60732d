// A new account at a test velmora-cloud that has agreed to the policy, and a small client of the
// service's API signed in as it.
export interface SignedUp {
  token: string;
  api<T>(method: string, path: string, body?: unknown): Promise<T>;
}

export async function signedUp(origin: string, email = "bench@example.com"): Promise<SignedUp> {
  const signUp = await fetch(`${origin}/api/auth/sign-up/email`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Velmora-Version": "0.1.16" },
    body: JSON.stringify({ name: "Bench", email, password: "correct horse" }),
  });
  const token = signUp.headers.get("set-auth-token");
  if (!token) throw new Error(`sign-up failed: ${signUp.status} ${await signUp.text()}`);
  const api = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
    const answer = await fetch(`${origin}${path}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!answer.ok) throw new Error(`${method} ${path}: ${answer.status} ${await answer.text()}`);
    return (answer.status === 204 ? null : await answer.json()) as T;
  };
  await api("POST", "/v1/me/policy");
  return { token, api };
}
