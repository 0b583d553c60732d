import { definePlaceholder } from "../app/placeholder";

// Placeholder. The Create screen: the recorders, the script beside them and the picked item.
// The main page places it already; the component itself comes later.
definePlaceholder("velmora-create-screen");
