// The result of a browser sign-in as the deep link "velmora://signed-in?…" carries it.

export type SignInResult = { code: string } | { error: string; description: string | null };

/** The sign-in result in `url`, or null when it isn't a sign-in link with one. */
export function parseSignInLink(url: string): SignInResult | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== "velmora:" || parsed.host !== "signed-in") return null;
  const code = parsed.searchParams.get("code");
  if (code) return { code };
  const error = parsed.searchParams.get("error");
  if (error) return { error, description: parsed.searchParams.get("error_description") };
  return null;
}

/** The deep link that hands `result` to the program. */
export function signInLink(result: SignInResult): string {
  const query = new URLSearchParams();
  if ("code" in result) query.set("code", result.code);
  else {
    query.set("error", result.error);
    if (result.description) query.set("error_description", result.description);
  }
  return `velmora://signed-in?${query.toString()}`;
}
