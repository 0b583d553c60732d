// What the broadcast latency benchmark calls in the program's page: the live session the Go-live
// screen starts (its relayed broadcast and piece uploader with it), and the session token.
export { LiveSession } from "../../web/live/live-session";
export { setImpersonationToken } from "../../web/cloud/session-token";
