import { definePlaceholder } from "./placeholder";

// Placeholder for updates: the header's update notice with its restart button,
// and the update-required lock.
definePlaceholder("velmora-update-notice");
definePlaceholder("velmora-update-lock");
