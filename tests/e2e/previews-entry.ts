// What the end-to-end tests call in the page: the preview store, saving a cut over a file, and
// the browser render, which the program refuses.
export { PreviewStore, previewStore } from "../../web/editing/previews/preview-store";
export { saveOver } from "../../web/editing/recording/save";
export { renderProjectInBrowser } from "../../web/editing/browser/render/render-project";
