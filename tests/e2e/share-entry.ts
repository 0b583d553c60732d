// What the sharing end-to-end test calls in the page: sharing, the link side file and the account.
export { shareFile } from "../../web/cloud/share/share-file";
export { linkSideFile } from "../../web/cloud/share/link-side-file";
export { accountStore } from "../../web/cloud/account-store";
export { cloudRequest } from "../../web/cloud/request";
