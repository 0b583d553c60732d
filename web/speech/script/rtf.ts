// RTF reader: one pass over the control words, keeping only the body text,
// paragraphs, line breaks and the character marks.

import { decodeCp1252 } from "./cp1252";
import { markOrder, tidyRuns, type MarkName, type ScriptBlock, type TextRun } from "./model";

/** Destinations whose whole group is left out when they open it. */
const skippedDestinations = new Set([
  "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf",
  "footer", "footerl", "footerr", "footerf", "footnote", "listtable", "listoverridetable", "rsidtbl",
  "generator", "themedata", "colorschememapping", "datastore", "latentstyles", "fldinst", "xmlnstbl",
  "pgdptbl", "filetbl", "revtbl", "expandedcolortbl", "mmathPr",
]);

const symbolWords: Record<string, string> = {
  emdash: "\u2014",
  endash: "\u2013",
  lquote: "\u2018",
  rquote: "\u2019",
  ldblquote: "\u201C",
  rdblquote: "\u201D",
  bullet: "\u2022",
  tab: " ",
  emspace: " ",
  enspace: " ",
  qmspace: " ",
};

const markWords: Record<string, MarkName> = {
  b: "bold",
  i: "italic",
  ul: "underline",
  strike: "strike",
  striked: "strike",
};

interface GroupState {
  marks: Set<MarkName>;
  skip: boolean;
  uc: number;
}

export function readRtf(text: string): ScriptBlock[] {
  const blocks: ScriptBlock[] = [];
  const stack: GroupState[] = [];
  let state: GroupState = { marks: new Set(), skip: false, uc: 1 };
  let runs: TextRun[] = [];
  let bytes: number[] = [];
  let units = "";
  let fallbackLeft = 0;
  let groupStart = false;

  const marksNow = () => markOrder.filter((m) => state.marks.has(m));
  const add = (s: string) => {
    if (state.skip || !s) return;
    const marks = marksNow();
    const last = runs[runs.length - 1];
    if (last && last.marks.join() === marks.join()) last.text += s;
    else runs.push({ text: s, marks });
  };
  // Bytes from \'hh and units from \u are decoded together at the next boundary.
  const settle = () => {
    if (bytes.length) add(decodeCp1252(bytes));
    bytes = [];
    if (units) add(units);
    units = "";
  };
  const endParagraph = () => {
    settle();
    const trimmed = runs.map((r) => ({ ...r }));
    if (trimmed.length) {
      trimmed[0]!.text = trimmed[0]!.text.replace(/^[ \t]+/, "");
      const last = trimmed[trimmed.length - 1]!;
      last.text = last.text.replace(/[ \t]+$/, "");
    }
    const tidy = tidyRuns(trimmed);
    if (tidy.length) blocks.push({ type: "paragraph", runs: tidy });
    runs = [];
  };

  let i = 0;
  while (i < text.length) {
    const ch = text[i]!;
    if (ch === "{") {
      settle();
      stack.push(state);
      state = { marks: new Set(state.marks), skip: state.skip, uc: state.uc };
      groupStart = true;
      fallbackLeft = 0;
      i++;
      continue;
    }
    if (ch === "}") {
      settle();
      state = stack.pop() ?? state;
      groupStart = false;
      fallbackLeft = 0;
      i++;
      continue;
    }
    if (ch === "\\") {
      const next = text[i + 1] ?? "";
      if (next === "'") {
        const hex = text.slice(i + 2, i + 4);
        i += 4;
        groupStart = false;
        if (fallbackLeft > 0) {
          fallbackLeft--;
          continue;
        }
        if (units) settle();
        if (/^[0-9a-fA-F]{2}$/.test(hex)) bytes.push(Number.parseInt(hex, 16));
        continue;
      }
      const word = /^\\([a-zA-Z]+)(-?\d+)? ?/.exec(text.slice(i, i + 40));
      if (word) {
        i += word[0].length;
        const name = word[1]!;
        const param = word[2] === undefined ? null : Number(word[2]);
        const first = groupStart;
        groupStart = false;
        if (fallbackLeft > 0 && name !== "u") {
          fallbackLeft--;
          continue;
        }
        if (first && skippedDestinations.has(name)) {
          state.skip = true;
          continue;
        }
        if (name === "u" && param !== null) {
          if (bytes.length) settle();
          units += String.fromCharCode(param < 0 ? param + 65536 : param);
          fallbackLeft = state.uc;
          continue;
        }
        settle();
        controlWord(name, param);
        continue;
      }
      // Control symbol.
      i += 2;
      groupStart = false;
      if (fallbackLeft > 0) {
        fallbackLeft--;
        continue;
      }
      settle();
      if (next === "*") state.skip = true;
      else if (state.skip) continue;
      else if (next === "~") add("\u00A0");
      else if (next === "_") add("-");
      else if (next === "\r" || next === "\n") endParagraph();
      else if (next === "{" || next === "}" || next === "\\") add(next);
      continue;
    }
    i++;
    if (ch === "\r" || ch === "\n") continue;
    groupStart = false;
    if (fallbackLeft > 0) {
      fallbackLeft--;
      continue;
    }
    settle();
    add(ch);
  }
  endParagraph();
  return blocks;

  function controlWord(name: string, param: number | null) {
    if (state.skip) return;
    const mark = markWords[name];
    if (mark) {
      if (param === 0) state.marks.delete(mark);
      else state.marks.add(mark);
    } else if (name === "ulnone") state.marks.delete("underline");
    else if (name === "plain") state.marks.clear();
    else if (name === "par" || name === "sect" || name === "page") endParagraph();
    else if (name === "line") add("\n");
    else if (name === "uc") state.uc = Math.max(0, param ?? 1);
    else if (symbolWords[name] !== undefined) add(symbolWords[name]!);
  }
}
