import { definePlaceholder } from "../app/placeholder";

// Placeholder for the sign-in dialog. Until it exists nothing registers as
// mounted, so callers that need it (an invitation in the address) wait.

export type SignInMode = "signIn" | "signUp";

export const SignInDialog = {
  /** Whether a sign-in dialog is mounted in this page. */
  mounted: false,
  open(_mode: SignInMode = "signIn", _invite?: string, _message?: string): void {},
};

definePlaceholder("velmora-sign-in-dialog");
