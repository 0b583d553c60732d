import { definePlaceholder } from "./placeholder";

// Placeholder for the notice about a keychain that doesn't answer.
definePlaceholder("velmora-keychain-notice");
