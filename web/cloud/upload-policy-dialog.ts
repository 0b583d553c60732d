import { definePlaceholder } from "../app/placeholder";

// Placeholder. The dialog that asks the user to agree to the upload policy.
// The main page places it already; the component itself comes later.
definePlaceholder("velmora-upload-policy-dialog");
