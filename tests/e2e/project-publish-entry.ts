// What the project publishing end-to-end test calls in the page: publishing with the program's
// bake, the account, and the service's calls.
export { publishProjectLink } from "../../web/cloud/publish/publish-link";
export { bakeProject } from "../../web/cloud/publish/bake";
export { accountStore } from "../../web/cloud/account-store";
export { cloudRequest } from "../../web/cloud/request";
