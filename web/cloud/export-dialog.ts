import { definePlaceholder } from "../app/placeholder";

// Placeholder. The export and posting dialog.
// The main page places it already; the component itself comes later.
definePlaceholder("velmora-export-dialog");
