// The three question kinds: what they can lead to, how an answer is judged,
// a typical answer for following one path without a viewer, and what a
// question needs before it can be asked.
import { appLanguage, t } from "../../../i18n/index";
import type { Question } from "../model";

export type Response =
  | { kind: "multiple-choice"; choices: string[] }
  | { kind: "fill-blank"; answers: Record<string, string> }
  | { kind: "prompt" }
  | { kind: "timeout" };

export interface Evaluation {
  outcomes: string[];
  correct?: boolean;
  value: unknown;
}

const known = ["multiple-choice", "fill-blank", "prompt"];
export const isKnownQuestion = (q: Question): boolean => known.includes(q.kind);

const choicesOf = (q: Question) => (Array.isArray(q.choices) ? q.choices : []);
const blanksOf = (q: Question) => (Array.isArray(q.blanks) ? q.blanks : []);
const rightChoices = (q: Question) => choicesOf(q).filter((c) => c.correct);

export function isScorable(q: Question): boolean {
  if (q.kind === "fill-blank") return true;
  return q.kind === "multiple-choice" && !!q.scored && rightChoices(q).length > 0;
}

export function questionOutcomes(q: Question): string[] {
  switch (q.kind) {
    case "multiple-choice": {
      const out = q.multiple ? [] : choicesOf(q).map((c) => "choice:" + c.id);
      if (q.scored) out.push("correct", "incorrect");
      return [...out, "answered", "timeout"];
    }
    case "fill-blank":
      return ["correct", "incorrect", "answered", "timeout"];
    case "prompt":
      return ["answered", "timeout"];
    default:
      return ["answered"];
  }
}

/** An answer as compared: trimmed, single blanks, no trailing punctuation, lower case unless case counts. */
export function normaliseAnswer(text: string, caseSensitive = false): string {
  const plain = text.trim().replace(/\s+/g, " ").replace(/[.!?,;:]+$/, "");
  return caseSensitive ? plain : plain.toLocaleLowerCase(appLanguage);
}

/** The blank ids written in the text as [[id]], in order. */
export const blankIdsIn = (text: string): string[] => [...text.matchAll(/\[\[([^\]]*)\]\]/g)].map((m) => m[1]!);

export function evaluateAnswer(q: Question, response: Response): Evaluation {
  if (response.kind === "timeout") {
    const judged = q.kind === "fill-blank" || (q.kind === "multiple-choice" && !!q.scored);
    return judged ? { outcomes: ["timeout", "incorrect"], correct: false, value: "" } : { outcomes: ["timeout", "answered"], value: "" };
  }
  switch (q.kind) {
    case "multiple-choice": {
      const ids = new Set(choicesOf(q).map((c) => c.id));
      let picked = response.kind === "multiple-choice" ? response.choices.filter((id) => ids.has(id)) : [];
      if (!q.multiple) picked = picked.slice(0, 1);
      const outcomes: string[] = [];
      if (!q.multiple && picked.length === 1) outcomes.push("choice:" + picked[0]);
      let correct: boolean | undefined;
      if (q.scored) {
        const right = rightChoices(q).map((c) => c.id);
        correct = picked.length === right.length && right.every((id) => picked.includes(id));
        outcomes.push(correct ? "correct" : "incorrect");
      }
      outcomes.push("answered");
      const value = picked.length > 1 ? picked.join(",") : (picked[0] ?? "");
      return correct === undefined ? { outcomes, value } : { outcomes, correct, value };
    }
    case "fill-blank": {
      const answers = response.kind === "fill-blank" ? response.answers : {};
      const given = blanksOf(q).map((b) => (Object.prototype.hasOwnProperty.call(answers, b.id) ? String(answers[b.id]) : ""));
      const correct = blanksOf(q).every((b, i) => {
        const typed = normaliseAnswer(given[i]!, b.caseSensitive);
        return b.accept.some((accepted) => normaliseAnswer(accepted, b.caseSensitive) === typed);
      });
      return { outcomes: [correct ? "correct" : "incorrect", "answered"], correct, value: given.length === 1 ? given[0] : given.join(" | ") };
    }
    default:
      return { outcomes: ["answered"], value: true };
  }
}

export function sampleResponse(q: Question, which: "correct" | "first"): Response {
  switch (q.kind) {
    case "multiple-choice": {
      const right = rightChoices(q).map((c) => c.id);
      if (which === "correct" && q.scored && right.length > 0) return { kind: "multiple-choice", choices: q.multiple ? right : right.slice(0, 1) };
      const first = choicesOf(q)[0];
      return { kind: "multiple-choice", choices: first ? [first.id] : [] };
    }
    case "fill-blank":
      return { kind: "fill-blank", answers: Object.fromEntries(blanksOf(q).map((b) => [b.id, b.accept[0] ?? ""])) };
    default:
      return { kind: "prompt" };
  }
}

export function questionProblems(q: Question): string[] {
  const problems: string[] = [];
  switch (q.kind) {
    case "multiple-choice": {
      const choices = choicesOf(q);
      if (!(q.question ?? "").trim()) problems.push(t("The question is empty."));
      if (choices.length < 2) problems.push(t("Add at least two choices."));
      if (new Set(choices.map((c) => c.id)).size < choices.length) problems.push(t("Two of the choices are stored as one."));
      if (q.scored) {
        const right = rightChoices(q).length;
        if (right === 0) problems.push(t("No choice is marked right."));
        else if (!q.multiple && right > 1) problems.push(t("Only one choice can be picked, but more than one is marked right."));
      }
      break;
    }
    case "fill-blank": {
      const inText = blankIdsIn(q.text ?? "");
      const blanks = blanksOf(q);
      if (inText.length === 0) problems.push(t("The text has no blanks (write them as [[1]], [[2]] and so on)."));
      for (const id of inText) if (!blanks.some((b) => b.id === id)) problems.push(t("Blank [[{id}]] has no answers set.", [id]));
      for (const b of blanks) {
        if (!inText.includes(b.id)) problems.push(t("Blank [[{b.id}]] isn't in the text.", [b.id]));
        if (!b.accept.some((a) => a.trim() !== "")) problems.push(t("Blank [[{b.id}]] has no answers set.", [b.id]));
      }
      break;
    }
    case "prompt":
      if (!(q.text ?? "").trim()) problems.push(t("The prompt has no text."));
      break;
  }
  return problems;
}

/** The responses tried when looking for what a question can lead to. */
export function sampleResponses(q: Question): Response[] {
  const out = [sampleResponse(q, "correct"), sampleResponse(q, "first")];
  if (q.kind === "multiple-choice") {
    if (!q.multiple) for (const c of choicesOf(q)) out.push({ kind: "multiple-choice", choices: [c.id] });
    out.push({ kind: "multiple-choice", choices: [] });
  }
  if (q.kind === "fill-blank") out.push({ kind: "fill-blank", answers: {} });
  return out;
}
