import { definePlaceholder } from "../app/placeholder";

// Placeholder. The bars of broadcasts relayed through the cloud, at the top of the main window.
// The main page places it already; the component itself comes later.
definePlaceholder("velmora-relayed-broadcast-bars");
