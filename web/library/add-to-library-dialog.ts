import { definePlaceholder } from "../app/placeholder";

// Placeholder. The dialog that offers to add files opened with the program to the library.
// The main page places it already; the component itself comes later.
definePlaceholder("velmora-add-to-library-dialog");
