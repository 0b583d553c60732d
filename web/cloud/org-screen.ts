import { definePlaceholder } from "../app/placeholder";

// Placeholder. The organization screen.
// The main page places it already; the component itself comes later.
definePlaceholder("velmora-org-screen");
