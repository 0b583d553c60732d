/** Days a leaver's files that didn't fit in their own storage stay in the organization's. */
export const LEAVING_GRACE_DAYS = 30;
