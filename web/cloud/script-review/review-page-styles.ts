// The review page's look: a sheet of paper on a quiet desk. The page draws in the light DOM (so
// selections and highlights reach its text), so its rules go into the document once.

const rules = `
html.paper, html.paper body { background: #f4f1ea; color: #222; }
velmora-review-page { display: block; min-height: 100vh; }
velmora-review-page .paper-sheet {
  width: min(46rem, calc(100% - 2rem)); margin: 2rem auto; padding: 2.5rem 3rem; box-sizing: border-box;
  background: #fffdf8; box-shadow: 0 1px 3px rgb(0 0 0 / 12%), 0 8px 24px rgb(0 0 0 / 6%); border-radius: 4px;
  font-family: Georgia, "DejaVu Serif", serif; line-height: 1.6;
}
velmora-review-page .center { text-align: center; }
velmora-review-page h1 { margin: 0 0 0.5rem; font-size: 2rem; }
velmora-review-page .lead, velmora-review-page .note { color: #5d5a54; font-size: 0.95rem; }
velmora-review-page .script { margin: 2rem 0; }
velmora-review-page .script .text { white-space: pre-line; margin: 0.6rem 0; flex: 1; }
velmora-review-page .row { display: flex; gap: 0.5rem; align-items: baseline; }
velmora-review-page .script ul, velmora-review-page .script ol { padding-left: 1.5rem; }
velmora-review-page li.row { display: list-item; }
velmora-review-page li.row .text { display: inline; }
velmora-review-page button.para {
  border: 1px solid #d8d2c4; background: #fff; color: #6b6558; border-radius: 50%; width: 1.6rem; height: 1.6rem;
  cursor: pointer; opacity: 0.55; flex: none; margin-left: 0.4rem; font: inherit; line-height: 1;
}
velmora-review-page .row:hover button.para, velmora-review-page button.para:focus { opacity: 1; }
velmora-review-page .floating { position: fixed; z-index: 10; }
velmora-review-page .comments h2 { font-size: 1.3rem; }
velmora-review-page .threads { list-style: none; padding: 0; display: flex; flex-direction: column; gap: 1rem; }
velmora-review-page .thread { border-left: 3px solid #e6dcc3; padding: 0.3rem 0 0.3rem 0.9rem; }
velmora-review-page .thread.active { border-left-color: #d9a400; }
velmora-review-page .replies { margin-left: 1.2rem; }
velmora-review-page .who { display: flex; gap: 0.5rem; align-items: baseline; flex-wrap: wrap; }
velmora-review-page .time { color: #76716a; font-size: 0.85rem; }
velmora-review-page .said { margin: 0.2rem 0 0.5rem; white-space: pre-wrap; }
velmora-review-page .badge { font-size: 0.75rem; padding: 0 0.4rem; border-radius: 999px; background: #efe6cf; color: #5b4a16; font-family: system-ui, sans-serif; }
velmora-review-page button.quote { all: unset; cursor: pointer; color: #6b5300; text-decoration: underline; font-style: italic; }
velmora-review-page button.reply {
  font: 0.85rem system-ui, sans-serif; padding: 0.25rem 0.75rem; border: 1px solid #cfc8b8; border-radius: 4px;
  background: #fff; color: #333; cursor: pointer;
}
velmora-review-page button.reply:hover { background: #f6f2e8; }
velmora-review-page .where { font-style: italic; margin: 0; }
velmora-review-page .composer { display: flex; flex-direction: column; gap: 0.6rem; margin: 1rem 0; font-family: system-ui, sans-serif; }
velmora-review-page .composer blockquote { margin: 0; padding-left: 0.8rem; border-left: 3px solid #e6dcc3; font-style: italic; }
velmora-review-page .composer .buttons { display: flex; gap: 0.5rem; justify-content: flex-end; }
velmora-review-page .website { position: absolute; left: -10000px; width: 1px; height: 1px; overflow: hidden; }
velmora-review-page .error { color: #b42318; margin: 0; }
velmora-review-page .live { position: absolute; width: 1px; height: 1px; overflow: hidden; clip: rect(0 0 0 0); }
velmora-review-page .paper-footer { display: flex; justify-content: space-between; flex-wrap: wrap; gap: 1rem; width: min(46rem, calc(100% - 2rem)); margin: 0 auto 2rem; color: #5d5a54; font-size: 0.9rem; }
velmora-review-page .paper-footer a { color: inherit; }
::highlight(review-comments) { background-color: rgb(255 214 102 / 45%); }
::highlight(review-active) { background-color: rgb(255 170 0 / 70%); }
`;

let added = false;

export function reviewPageStyles(): void {
  if (added) return;
  added = true;
  const style = document.createElement("style");
  style.textContent = rules;
  document.head.append(style);
}
