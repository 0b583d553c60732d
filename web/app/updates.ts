import { definePlaceholder } from "./placeholder";

// Placeholder for updates: the header's update notice with its restart button.
definePlaceholder("velmora-update-notice");
