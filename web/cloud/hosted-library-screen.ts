import { definePlaceholder } from "../app/placeholder";

// Placeholder. The hosted video library, in its in-app form.
// The main page places it already; the component itself comes later.
definePlaceholder("velmora-hosted-library-screen");
