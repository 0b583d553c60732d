// The cloud client as other areas use it.
export { CloudError, errorText } from "./errors";
export { cloudEnabled, cloudOrigin } from "./origin";
export { cloudRequest, type CloudRequestOptions } from "./request";
export { devCloud } from "./dev-cloud";
export { keychainState } from "./keychain-state";
export { impersonationToken, prepareSessionToken, preloadSessionToken, sessionToken, setImpersonationToken, storeSessionToken } from "./session-token";
export { updateLock } from "./update-lock";
