// What the end-to-end tests of projects call in the page: the editor store and its helpers.
export * from "../../web/editing/project-editor";
export { readProject } from "../../web/editing/project/file";
