// TEST SUPPORT: what a sync test drives of one page (loaded per device with `loadPage`).
export { syncEngine, syncSpaces, WAITING_TEXT } from "../../web/cloud/sync-engine";
export { accountStore } from "../../web/cloud/account-store";
export { libraryStore } from "../../web/library/library-store";
export { library } from "../../web/library/library";
export { updateSettings, appSettings } from "../../web/base/settings";

