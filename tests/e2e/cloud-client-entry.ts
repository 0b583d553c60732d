// What the end-to-end tests call in the page: the cloud client and the account store.
export * from "../../web/cloud/index";
export { accountStore } from "../../web/cloud/account-store";
