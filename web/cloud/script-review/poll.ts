// Reloading something while the page is visible.

/**
 * Runs `load` every `periodMs` and whenever the page becomes visible, only
 * while it is visible and never twice at once; failures are ignored. Returns
 * the function that stops it.
 */
export function pollWhileVisible(load: () => Promise<unknown>, periodMs: number): () => void {
  let running = false;
  let stopped = false;
  const run = () => {
    if (stopped || running || document.visibilityState === "hidden") return;
    running = true;
    void Promise.resolve()
      .then(load)
      .catch(() => {})
      .finally(() => (running = false));
  };
  const timer = setInterval(run, periodMs);
  const onVisible = () => {
    if (document.visibilityState === "visible") run();
  };
  document.addEventListener("visibilitychange", onVisible);
  return () => {
    stopped = true;
    clearInterval(timer);
    document.removeEventListener("visibilitychange", onVisible);
  };
}
