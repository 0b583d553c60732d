// What the library upload end-to-end test calls in the page: the uploader, the library on disk,
// the source sharing makes of a library file, and the session token.
export { uploadFile } from "../../web/cloud/upload";
export { setImpersonationToken } from "../../web/cloud/session-token";
export { DiskLibrary } from "../../web/library/disk-library";
export { readerSource } from "../../web/cloud/share/share-file";
