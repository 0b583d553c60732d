// The library sync. It has nothing to sync until the cloud client arrives;
// `start` keeps its once-per-page promise already.

let started = false;

export const syncEngine = {
  uploadsOff: null as "sharing off" | "agree" | null,
  on: false,
  error: null as string | null,
  get started(): boolean {
    return started;
  },
  start(): void {
    if (started) return;
    started = true;
  },
};

/** The clouds the user can sync to. */
export const syncSpaces = {
  destinations: [] as readonly unknown[],
};

/** What the app says when the user's organization turned sharing off. */
export const sharingOffText = "Your organization has turned off sharing from Velmora.";
