// What the import benchmark calls in the program's page: the add chooser's gathering, sorting
// and copying.
export { gatherPaths } from "../../web/library/import/gather";
export { classifyEntries } from "../../web/library/import/classify";
export { importItems } from "../../web/library/import/import-items";
