import { reactive } from "../app/reactive";

// The signed-in account. Until the cloud client arrives nobody can sign in,
// so a refresh always finds the user signed out.

export type AccountStatus = "checking" | "signedIn" | "signedOut" | "offline";

export interface AccountOrg {
  id: string;
  name: string;
  role: string;
  active: boolean;
  storage: { full: boolean };
}

export interface AccountMe {
  user: { name: string; email: string; picture?: string | null };
  orgs: AccountOrg[];
  admin: boolean;
  library: unknown;
  impersonatedBy: unknown;
}

const state = reactive<{ status: AccountStatus; me: AccountMe | null; pendingInvite: string | null }>({
  status: "checking",
  me: null,
  pendingInvite: null,
});

let lastRefresh = 0;

export const accountStore = {
  get status(): AccountStatus {
    return state.status;
  },
  get me(): AccountMe | null {
    return state.me;
  },
  get signedIn(): boolean {
    return state.status === "signedIn" && state.me !== null;
  },
  get picture(): string | null {
    return state.me?.user.picture ?? null;
  },
  get impersonating(): boolean {
    return this.signedIn && Boolean(state.me?.impersonatedBy);
  },
  get pendingInvite(): string | null {
    return state.pendingInvite;
  },
  set pendingInvite(code: string | null) {
    state.pendingInvite = code;
  },

  /** Reloads the account; never rejects. */
  async refresh(): Promise<void> {
    lastRefresh = Date.now();
    if (state.me === null) state.status = "signedOut";
  },

  async refreshIfStale(maxAgeMs = 60_000): Promise<void> {
    if (Date.now() - lastRefresh > maxAgeMs) await this.refresh();
  },

  async signOut(): Promise<void> {
    state.me = null;
    state.status = "signedOut";
  },

  async stopImpersonating(): Promise<void> {
    await this.refresh();
  },
};
