// A loopback OAuth 2.0 provider for tests: authorization code with PKCE (S256), a token endpoint
// and a userinfo endpoint, on 127.0.0.1 on a free port.
//
//   const provider = await OAuthProvider.start();
//   const cloud = await CloudService.start({ config: { providers: { google: provider.config() } } });
//   provider.signInAs({ email: "ann@example.com", name: "Ann" }); // answer /authorize at once
//   provider.refuse("access_denied");                              // or refuse the next one
//
// Without signInAs/refuse, /authorize shows a small form (e-mail, name, "Sign in", "Deny"), as a
// person in a browser would see it.
import { createHash, randomBytes } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface ProviderUser {
  email: string;
  name?: string;
  verified?: boolean;
  sub?: string;
  /** The userinfo answer's exact text, in place of the one made from the fields above. */
  userinfo?: string;
}

interface Grant {
  user: ProviderUser;
  challenge: string;
  redirectUri: string;
  clientId: string;
}

const clientId = "velmora-test-client";
const clientSecret = "velmora-test-secret";

function body(request: IncomingMessage): Promise<URLSearchParams> {
  return new Promise((done) => {
    let text = "";
    request.on("data", (chunk) => (text += chunk));
    request.on("end", () => done(new URLSearchParams(text)));
  });
}

function escape(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export class OAuthProvider {
  private grants = new Map<string, Grant>();
  private tokens = new Map<string, ProviderUser>();
  private next: { user?: ProviderUser; error?: string; description?: string } | undefined;
  /** Every token request's fields, for tests that check what the service sent. */
  readonly tokenRequests: Record<string, string>[] = [];

  private constructor(
    private readonly server: Server,
    readonly origin: string,
  ) {}

  static async start(): Promise<OAuthProvider> {
    let provider: OAuthProvider | undefined;
    const server = createServer((request, response) => void provider!.handle(request, response));
    await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
    provider = new OAuthProvider(server, `http://127.0.0.1:${(server.address() as AddressInfo).port}`);
    return provider;
  }

  /** The provider's entry in velmora-cloud's configuration. */
  config() {
    return {
      authorizeUrl: `${this.origin}/authorize`,
      tokenUrl: `${this.origin}/token`,
      userinfoUrl: `${this.origin}/userinfo`,
      clientId,
      clientSecret,
    };
  }

  /** The next /authorize signs in as `user` without showing the form. */
  signInAs(user: ProviderUser) {
    this.next = { user };
  }

  /** The next /authorize is refused with `error`. */
  refuse(error: string, description?: string) {
    this.next = { error, description };
  }

  async stop() {
    await new Promise((done) => this.server.close(done));
  }

  private redirectWith(response: ServerResponse, redirectUri: string, fields: Record<string, string>) {
    const url = new URL(redirectUri);
    for (const [key, value] of Object.entries(fields)) url.searchParams.set(key, value);
    response.writeHead(302, { Location: url.toString() }).end();
  }

  private grant(response: ServerResponse, query: URLSearchParams, user: ProviderUser) {
    const code = randomBytes(16).toString("hex");
    this.grants.set(code, {
      user,
      challenge: query.get("code_challenge") ?? "",
      redirectUri: query.get("redirect_uri") ?? "",
      clientId: query.get("client_id") ?? "",
    });
    this.redirectWith(response, query.get("redirect_uri")!, { code, state: query.get("state") ?? "" });
  }

  private async handle(request: IncomingMessage, response: ServerResponse) {
    const url = new URL(request.url ?? "/", this.origin);
    if (url.pathname === "/authorize" && request.method === "GET") {
      const q = url.searchParams;
      if (q.get("client_id") !== clientId || q.get("code_challenge_method") !== "S256" || !q.get("redirect_uri")) {
        response.writeHead(400).end("bad authorization request");
        return;
      }
      const next = this.next;
      this.next = undefined;
      if (next?.error) {
        const fields: Record<string, string> = { error: next.error, state: q.get("state") ?? "" };
        if (next.description) fields["error_description"] = next.description;
        this.redirectWith(response, q.get("redirect_uri")!, fields);
      } else if (next?.user) {
        this.grant(response, q, next.user);
      } else {
        const hidden = [...q.entries()]
          .map(([k, v]) => `<input type="hidden" name="${escape(k)}" value="${escape(v)}">`)
          .join("");
        response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(
          `<!doctype html><title>Test provider</title><form method="post" action="/authorize">${hidden}` +
            `<label>Email <input name="email" type="email"></label><label>Name <input name="name"></label>` +
            `<button name="decision" value="allow">Sign in</button><button name="decision" value="deny">Deny</button></form>`,
        );
      }
      return;
    }
    if (url.pathname === "/authorize" && request.method === "POST") {
      const form = await body(request);
      if (form.get("decision") === "deny") {
        this.redirectWith(response, form.get("redirect_uri")!, { error: "access_denied", state: form.get("state") ?? "" });
      } else {
        this.grant(response, form, { email: form.get("email") ?? "", name: form.get("name") ?? "", verified: true });
      }
      return;
    }
    if (url.pathname === "/token" && request.method === "POST") {
      const form = await body(request);
      this.tokenRequests.push(Object.fromEntries(form.entries()));
      const grant = this.grants.get(form.get("code") ?? "");
      this.grants.delete(form.get("code") ?? "");
      const verifier = form.get("code_verifier") ?? "";
      const challenge = createHash("sha256").update(verifier).digest("base64url");
      if (
        !grant ||
        form.get("grant_type") !== "authorization_code" ||
        form.get("client_id") !== grant.clientId ||
        form.get("client_secret") !== clientSecret ||
        form.get("redirect_uri") !== grant.redirectUri ||
        challenge !== grant.challenge
      ) {
        response.writeHead(400, { "Content-Type": "application/json" }).end(JSON.stringify({ error: "invalid_grant" }));
        return;
      }
      const token = randomBytes(16).toString("hex");
      this.tokens.set(token, grant.user);
      response
        .writeHead(200, { "Content-Type": "application/json" })
        .end(JSON.stringify({ access_token: token, token_type: "Bearer", expires_in: 3600 }));
      return;
    }
    if (url.pathname === "/userinfo") {
      const user = this.tokens.get((request.headers.authorization ?? "").replace(/^Bearer /, ""));
      if (!user) {
        response.writeHead(401).end();
        return;
      }
      response.writeHead(200, { "Content-Type": "application/json" }).end(
        user.userinfo ??
        JSON.stringify({
          sub: user.sub ?? `sub-${user.email}`,
          email: user.email,
          email_verified: user.verified ?? true,
          name: user.name ?? "",
        }),
      );
      return;
    }
    response.writeHead(404).end();
  }
}
