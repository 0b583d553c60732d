import { definePlaceholder } from "../app/placeholder";

// Placeholder. The Publish screen.
// The main page places it already; the component itself comes later.
definePlaceholder("velmora-publish-screen");
