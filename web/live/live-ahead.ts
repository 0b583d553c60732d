// Placeholder for the broadcasts made ahead of going live. The main page asks
// it to clear a broadcast left over from an earlier run once the user is
// signed in; that needs the cloud client, which comes with the live screens.

export const liveAhead = {
  async clearLeftOver(): Promise<void> {},
};
