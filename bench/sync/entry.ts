// What the sync benchmark calls in the program's page: the sync engine with the account and
// library it works on, and the engine's own hashing and downloading of one file.
export { syncEngine } from "../../web/cloud/sync-engine";
export { accountStore } from "../../web/cloud/account-store";
export { cloudRequest } from "../../web/cloud/request";
export { hashFile, downloadTo } from "../../web/cloud/sync/transfer";
export { libraryStore } from "../../web/library/library-store";
export { library } from "../../web/library/library";
export { updateSettings } from "../../web/base/settings";
