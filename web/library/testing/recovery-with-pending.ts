// TEST SUPPORT: the recovery and the pending lists of one page, loaded together so they share state.
export * from "../recovery";
export * from "../pending-work";
