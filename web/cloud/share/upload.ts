// Sharing uploads through the cloud client's part uploader.
export { uploadFile, type StoredObject, type UploadRequest, type UploadSource } from "../upload";
