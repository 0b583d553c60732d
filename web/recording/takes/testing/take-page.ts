// TEST SUPPORT: the take operations with the stores they work on, loaded as one page.
export * from "../take-files";
export * from "../../../library/pending-work";
export { listTrash } from "../../../library/trash";
export { library } from "../../../library/library";
