import { definePlaceholder } from "../app/placeholder";

// Placeholder. The owner tools.
// The main page places it already; the component itself comes later.
definePlaceholder("velmora-owner-tools");
