// What the upload benchmark calls in the program's page: the uploader, the library on disk, its
// ranges as Blobs (the way sharing reads them) and the session token.
export { uploadFile } from "../../web/cloud/upload";
export { setImpersonationToken } from "../../web/cloud/session-token";
export { DiskLibrary } from "../../web/library/disk-library";
export { readRangeBlob } from "../../web/library/backend";
