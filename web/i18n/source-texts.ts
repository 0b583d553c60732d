// Finds the texts that the pages' source passes to `t` as written literals.
// Used by the dictionaries' checks; runs in Node.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return name === "node_modules" || name === "build" ? [] : sourceFiles(path);
    return /\.ts$/.test(name) && !/\.test\.ts$/.test(name) ? [path] : [];
  });
}

const literal = /(?<![\w$.])t\(\s*("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|`(?:[^`\\$]|\\.)*`)/g;

/** Every literal first argument of `t(...)` in the TypeScript files under `folder`, with the file it came from. */
export function literalTexts(folder: string): Map<string, string> {
  const found = new Map<string, string>();
  for (const file of sourceFiles(folder)) {
    const code = readFileSync(file, "utf8");
    for (const match of code.matchAll(literal)) {
      const quoted = match[1]!;
      // A string literal of our own source, read as JavaScript reads it.
      const text = new Function(`return ${quoted};`)() as string;
      if (!found.has(text)) found.set(text, file);
    }
  }
  return found;
}
