import { definePlaceholder } from "../app/placeholder";

// Placeholder. The account screen.
// The main page places it already; the component itself comes later.
definePlaceholder("velmora-account-screen");
