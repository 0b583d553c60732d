/** Reloads the page; a module of its own so tests can stand in for it. */
export function reloadPage(): void {
  location.reload();
}
