// What the publish benchmark calls in the program's page: publishing with the program's bake,
// the session token, and the program's file calls for keeping each render's work files.
export { publishProjectLink } from "../../web/cloud/publish/publish-link";
export { bakeProject } from "../../web/cloud/publish/bake";
export { setImpersonationToken } from "../../web/cloud/session-token";
export { invoke } from "../../framework/page/index";
