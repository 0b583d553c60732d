// Opens "Share a link" for a library file. The dialog and everything sharing
// needs load only on first use.

export async function openShareDialog(path: string): Promise<void> {
  await import("./share-dialog");
  let dialog = document.querySelector("velmora-share-dialog");
  if (!dialog) {
    dialog = document.createElement("velmora-share-dialog");
    document.body.append(dialog);
  }
  await dialog.open(path);
}
