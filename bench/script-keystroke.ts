// What the script screen adds to each keystroke in a long script, in Chromium:
//   npx tsx bench/script-keystroke.ts [--quick]
// The anchor is the editor's own work for a typed letter: its transaction and view update, with
// nobody listening. Against it, the screen's share: reading the document back, the dirty check
// against the saved text, and the word count, run as the screen runs them on every change.
// Prints the median of each per keystroke and their ratio (goal: at most 1.5).
// --quick uses 2,000 words and fewer keystrokes.
import { join, resolve } from "node:path";
import { launch } from "../tests/pages/browser";
import { startDevServer } from "../tests/pages/dev-server";

const quick = process.argv.includes("--quick");
const words = quick ? 2000 : 20000;
const keystrokes = quick ? 60 : 400;
const root = resolve(import.meta.dirname, "..");

const dev = await startDevServer("bench-script-keystroke", {
  optimizeDeps: { entries: ["../speech/script/*.ts", "!../**/*.test.ts"] },
});
const origin = dev.origin;
const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const modules = ["script-editor.ts", "editor-read-back.ts", "edit-state.ts"].map((name) => "/@fs" + join(root, "web/speech/script", name));
  // A plain script, so the runner's transpiler adds nothing to what runs in the page.
  const measure = `async ({ modules, words, keystrokes }) => {
    const [, readBack, edits] = await Promise.all(modules.map((m) => import(m)));
    const vocabulary = "the garden river morning window yellow market simple story people happy water evening little number".split(" ");
    const blocks = [];
    for (let i = 0; i < words; i += 50) {
      const chunk = [];
      for (let j = i; j < Math.min(words, i + 50); j++) chunk.push(vocabulary[(j * 7) % vocabulary.length]);
      blocks.push({ type: "paragraph", runs: [{ text: chunk.join(" ") + ".", marks: [] }] });
    }
    document.body.replaceChildren();
    const element = document.createElement("velmora-script-editor");
    element.content = blocks;
    element.style.cssText = "display:flex;height:700px";
    document.body.append(element);
    await element.updateComplete;
    const editor = element.editor;
    const path = "Scripts/Long.txt";
    const state = new edits.ScriptEditState();
    state.saved(element.blocks(), path);
    state.update(element.blocks(), path);
    const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    editor.commands.setTextSelection(Math.floor(editor.state.doc.content.size / 2));
    const own = [];
    const added = [];
    for (let i = 0; i < keystrokes; i++) {
      const start = performance.now();
      editor.view.dispatch(editor.state.tr.insertText(i % 5 === 4 ? " " : "a"));
      // The view's DOM update is synchronous; the layout it causes is counted on the editor's side.
      void editor.view.dom.offsetHeight;
      own.push(performance.now() - start);
      const before = performance.now();
      state.update(readBack.readBack(editor.state.doc), path);
      added.push(performance.now() - before);
    }
    return { own: median(own), added: median(added), dirty: state.dirty, words: state.words };
  }`;
  // On a fresh checkout the dev server finds dependencies it hasn't bundled yet while the page
  // loads them, bundles them and reloads the page, failing what was under way: run again then.
  let result: { own: number; added: number; dirty: boolean; words: number };
  for (let attempt = 1; ; attempt++) {
    await page.goto(`${origin}/index.html`);
    try {
      result = (await page.evaluate(`(${measure})(${JSON.stringify({ modules, words, keystrokes })})`)) as typeof result;
      break;
    } catch (error) {
      if (attempt >= 4) throw error;
      console.log(`page reloaded under the run (${String(error).split("\n")[0]}); again`);
      await new Promise((done) => setTimeout(done, 2000));
    }
  }
  console.log(`script: ${words} words, ${keystrokes} keystrokes in the middle`);
  console.log(`editor transaction and view update (anchor): median ${result.own.toFixed(3)} ms`);
  console.log(`screen's read-back, dirty check and word count: median ${result.added.toFixed(3)} ms`);
  console.log(`ratio: ${(result.added / result.own).toFixed(2)} (goal ≤ 1.5); dirty ${result.dirty}, ${result.words} words`);
} finally {
  await browser.close();
  await dev.close();
}
