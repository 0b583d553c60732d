import { definePlaceholder } from "../app/placeholder";

// Placeholder. The prompter.
// The main page places it already; the component itself comes later.
definePlaceholder("velmora-prompter-panel");
