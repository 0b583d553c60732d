// The cloud client as other areas use it.
export { CloudError, errorText } from "./errors";
export { cloudEnabled, cloudOrigin } from "../base/origin";
export { cloudRequest, type CloudRequestOptions } from "./request";
export { devCloud } from "../base/dev-cloud";
export { keychainState } from "./keychain-state";
export { impersonationToken, prepareSessionToken, preloadSessionToken, sessionToken, setImpersonationToken, storeSessionToken } from "./session-token";
export { updateLock } from "./update-lock";
export { uploadFile, uploadParts, type PartAddress, type StoredObject, type UploadAnswer, type UploadPartsOptions, type UploadRequest, type UploadSource } from "./upload";
