// A desktop whose default browser is a script that writes down each address it is handed: what
// the program opens "in the browser" can be read back without a browser or an outside address.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/** Makes the desktop in `home` open http and https links with the script; answers what it was handed, in order. */
export function installTestBrowser(home: string): () => string[] {
  const opened = join(home, "browser-opened.txt");
  const script = join(home, "test-browser.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> ${JSON.stringify(opened)}\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(home, "data/applications"), { recursive: true });
  mkdirSync(join(home, "config"), { recursive: true });
  writeFileSync(
    join(home, "data/applications/test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(join(home, "config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\nx-scheme-handler/https=test-browser.desktop\n");
  return () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);
}
