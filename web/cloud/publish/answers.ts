// Reading a link's answers back: the project's questions in viewing order, each viewer's
// attempts, scoring by the player's own answer check, and typed answers grouped so that small
// slips ("Pari" for "Paris") count together without comparing every pair of texts.
import { evaluateAnswer, type Response } from "../../editing/project/flow/questions";
import type { AnyStep, Project, Question, QuestionStep } from "../../editing/project/model";

export const MAX_ANSWERS = 20000;

export interface AnswerRecord {
  id: string;
  viewerId: string | null;
  stepId: string;
  revision: number;
  createdAt: number;
  value: unknown;
}

export type QuestionKind = "multiple-choice" | "fill-blank" | "prompt" | "other";

export interface QuestionInfo {
  number: number;
  stepId: string;
  kind: QuestionKind;
  text: string;
  points: number;
  judged: boolean;
  /** The step as it is in the project; absent for steps no longer there. */
  step?: QuestionStep;
}

/** The interaction steps in the order a viewer meets them, numbered from 1. */
export function questionList(project: Project | null | undefined): QuestionInfo[] {
  const nodes = (project?.flow?.nodes ?? []) as AnyStep[];
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const order: AnyStep[] = [];
  const seen = new Set<string>();
  const stack: string[] = project?.flow?.start ? [project.flow.start] : [];
  while (stack.length) {
    const id = stack.pop()!;
    const node = byId.get(id);
    if (!node || seen.has(id)) continue;
    seen.add(id);
    order.push(node);
    const exits = Object.values(node.exits ?? {}).filter((e): e is string => typeof e === "string");
    for (let i = exits.length - 1; i >= 0; i--) stack.push(exits[i]!);
  }
  for (const node of nodes) if (!seen.has(node.id)) order.push(node);
  return order
    .filter((n): n is QuestionStep => n.type === "interaction" && typeof (n as QuestionStep).interaction === "object")
    .map((step, i) => {
      const q = step.interaction;
      const kind: QuestionKind = q.kind === "multiple-choice" || q.kind === "fill-blank" || q.kind === "prompt" ? q.kind : "other";
      const text =
        kind === "multiple-choice" ? String(q.question ?? "")
        : kind === "fill-blank" ? String(q.text ?? "").replace(/\[\[[^\]]*\]\]/g, "___")
        : kind === "prompt" ? String(q.text ?? q.question ?? "")
        : String(step.name ?? "");
      return { number: i + 1, stepId: step.id, kind, text, points: typeof step.points === "number" ? step.points : 0, judged: isJudged(q), step };
    });
}

function isJudged(q: Question): boolean {
  if (q.kind === "multiple-choice") return !!q.scored && (q.choices ?? []).some((c) => c.correct);
  if (q.kind === "fill-blank") {
    const blanks = q.blanks ?? [];
    return blanks.length > 0 && blanks.every((b) => (b.accept ?? []).some((a) => a.trim() !== ""));
  }
  return false;
}

/** "A" … "Z", "AA", "AB", … for a choice's index. */
export function choiceLetter(index: number): string {
  const letter = (i: number) => String.fromCharCode(65 + i);
  return index < 26 ? letter(index) : choiceLetter(Math.floor(index / 26) - 1) + letter(index % 26);
}

interface AnswerValue {
  response?: { kind: string; [key: string]: unknown };
  outcome?: string;
  points?: number;
  name?: string;
}

/** The answer's value as far as it can be trusted. */
export function readValue(value: unknown): AnswerValue {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  const out: AnswerValue = {};
  const r = v["response"];
  if (typeof r === "object" && r !== null && typeof (r as { kind?: unknown }).kind === "string") out.response = r as AnswerValue["response"];
  if (typeof v["outcome"] === "string") out.outcome = v["outcome"];
  if (typeof v["points"] === "number" && Number.isFinite(v["points"])) out.points = v["points"];
  if (typeof v["name"] === "string" && v["name"].trim()) out.name = v["name"].trim();
  return out;
}

export interface Attempt {
  answer: AnswerRecord;
  viewer: number;
  question: QuestionInfo;
  attempt: number;
  latest: boolean;
  right: boolean | undefined;
  points: number;
  timeout: boolean;
  text: string;
  /** Fill-blank answers by blank id, trimmed. */
  blanks: Record<string, string>;
  choices: string[];
}

export interface ViewerSummary {
  number: number;
  viewerId: string | null;
  name: string | undefined;
  firstAt: number;
  lastAt: number;
  finished: boolean;
  answered: number;
  judged: number;
  right: number;
  points: number;
}

export interface TypedGroup {
  label: string;
  count: number;
  right: boolean | undefined;
  variants: { text: string; count: number }[];
}

export interface BlankSummary {
  id: string;
  label: string | null;
  groups: TypedGroup[];
  empty: number;
}

export interface QuestionSummary {
  question: QuestionInfo;
  viewers: number;
  tries: number;
  timeouts: number;
  right: number;
  wrong: number;
  choices: { letter: string; id: string; text: string; picks: number; correct: boolean }[];
  /** Picks of choices no longer in the question. */
  otherPicks: number;
  blanks: BlankSummary[];
}

export interface Analysis {
  versions: number[];
  questions: QuestionSummary[];
  attempts: Attempt[];
  viewers: ViewerSummary[];
  overall: { viewers: number; finished: number; answers: number; averageRight: number | null };
}

const unnamedViewer = (id: string | null, answerId: string) => id ?? "answer:" + answerId;

/** Analyses the answers of one version, or of every version when `version` is null. */
export function analyseAnswers(answers: readonly AnswerRecord[], project: Project | null | undefined, version: number | null): Analysis {
  const known = questionList(project);
  const questions = new Map(known.map((q) => [q.stepId, q]));
  const sorted = [...answers].sort((a, b) => a.createdAt - b.createdAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const versions = [...new Set(sorted.map((a) => a.revision))].sort((a, b) => a - b);
  const numbers = new Map<string, number>();
  for (const a of sorted) {
    const key = unnamedViewer(a.viewerId, a.id);
    if (!numbers.has(key)) numbers.set(key, numbers.size + 1);
  }
  // Steps answered that the project no longer has become extra questions.
  let extra = known.length;
  const chosen = sorted.filter((a) => version === null || a.revision === version);
  for (const a of chosen) {
    if (a.stepId === "$end" || questions.has(a.stepId)) continue;
    const kind = readValue(a.value).response?.kind;
    const k: QuestionKind = kind === "multiple-choice" || kind === "fill-blank" || kind === "prompt" ? kind : "other";
    questions.set(a.stepId, { number: ++extra, stepId: a.stepId, kind: k, text: "", points: 0, judged: false });
  }

  const viewers = new Map<string, ViewerSummary>();
  const attempts: Attempt[] = [];
  const tries = new Map<string, Attempt>();
  const counts = new Map<string, number>();
  for (const a of chosen) {
    const key = unnamedViewer(a.viewerId, a.id);
    const value = readValue(a.value);
    let v = viewers.get(key);
    if (!v) {
      v = { number: numbers.get(key)!, viewerId: a.viewerId, name: undefined, firstAt: a.createdAt, lastAt: a.createdAt, finished: false, answered: 0, judged: 0, right: 0, points: 0 };
      viewers.set(key, v);
    }
    if (value.name) v.name = value.name;
    v.lastAt = a.createdAt;
    if (a.stepId === "$end") {
      v.finished = true;
      continue;
    }
    const question = questions.get(a.stepId)!;
    const slot = key + "\n" + a.stepId;
    const attempt = (counts.get(slot) ?? 0) + 1;
    counts.set(slot, attempt);
    const previous = tries.get(slot);
    if (previous) previous.latest = false;
    const entry = judge(a, value, question, numbers.get(key)!, attempt);
    tries.set(slot, entry);
    attempts.push(entry);
  }

  for (const at of attempts) {
    if (!at.latest) continue;
    const v = viewers.get(unnamedViewer(at.answer.viewerId, at.answer.id))!;
    v.answered++;
    if (at.right !== undefined) {
      v.judged++;
      if (at.right) v.right++;
    }
    v.points += at.points;
  }

  const ordered = [...questions.values()].sort((a, b) => a.number - b.number);
  const summaries = ordered.map((q) => summarise(q, attempts.filter((at) => at.question === q)));
  const viewerList = [...viewers.values()].sort((a, b) => a.number - b.number);
  const withJudged = viewerList.filter((v) => v.judged > 0);
  return {
    versions,
    questions: summaries,
    attempts,
    viewers: viewerList,
    overall: {
      viewers: viewerList.length,
      finished: viewerList.filter((v) => v.finished).length,
      answers: attempts.length,
      averageRight: withJudged.length ? withJudged.reduce((s, v) => s + v.right / v.judged, 0) / withJudged.length : null,
    },
  };
}

function judge(a: AnswerRecord, value: AnswerValue, q: QuestionInfo, viewer: number, attempt: number): Attempt {
  const response = value.response;
  let right: boolean | undefined;
  if (q.step) {
    if (q.judged && response) right = evaluateAnswer(q.step.interaction, response as Response).correct;
  } else if (value.outcome === "correct") right = true;
  else if (value.outcome === "incorrect") right = false;
  const points = q.step ? (right ? q.points : 0) : (value.points ?? 0);
  const timeout = response?.kind === "timeout" || value.outcome === "timeout";
  const blanks: Record<string, string> = {};
  const raw = response?.kind === "fill-blank" && typeof response["answers"] === "object" && response["answers"] ? (response["answers"] as Record<string, unknown>) : {};
  for (const [id, text] of Object.entries(raw)) if (typeof text === "string") blanks[id] = text.trim();
  const choices = response?.kind === "multiple-choice" && Array.isArray(response["choices"]) ? (response["choices"] as unknown[]).filter((c): c is string => typeof c === "string") : [];
  let text = "";
  if (response?.kind === "timeout") text = "(time ran out)";
  else if (q.kind === "prompt" || response?.kind === "prompt") text = "(answered)";
  else if (response?.kind === "multiple-choice") {
    const byId = new Map((q.step?.interaction.choices ?? []).map((c) => [c.id, c.text]));
    text = choices.map((id) => byId.get(id) ?? id).join("; ");
  } else if (response?.kind === "fill-blank") {
    const order = blankOrder(q, blanks);
    text = order.length === 1 ? (blanks[order[0]!] ?? "") : order.map((id, i) => `${i + 1}: ${blanks[id] ?? ""}`).join("; ");
  }
  return { answer: a, viewer, question: q, attempt, latest: true, right, points, timeout, text, blanks, choices };
}

function blankOrder(q: QuestionInfo, blanks: Record<string, string>): string[] {
  const ids = (q.step?.interaction.blanks ?? []).map((b) => b.id);
  return ids.length ? ids : Object.keys(blanks);
}

function summarise(q: QuestionInfo, all: Attempt[]): QuestionSummary {
  const latest = all.filter((a) => a.latest);
  const choices = (q.step?.interaction.choices ?? []).map((c, i) => ({ letter: choiceLetter(i), id: c.id, text: c.text, picks: 0, correct: !!c.correct }));
  const byId = new Map(choices.map((c) => [c.id, c]));
  let otherPicks = 0;
  for (const a of latest)
    for (const id of a.choices) {
      const c = byId.get(id);
      if (c) c.picks++;
      else otherPicks++;
    }
  const blanks: BlankSummary[] = [];
  if (q.kind === "fill-blank") {
    const ids = q.step ? (q.step.interaction.blanks ?? []).map((b) => b.id) : [...new Set(latest.flatMap((a) => Object.keys(a.blanks)))];
    ids.forEach((id, i) => {
      const typed: { text: string; right: boolean | undefined }[] = [];
      let empty = 0;
      const blank = q.step?.interaction.blanks?.find((b) => b.id === id);
      for (const a of latest) {
        if (a.timeout) continue;
        const text = (a.blanks[id] ?? "").replace(/\s+/g, " ").trim();
        if (!text) {
          empty++;
          continue;
        }
        const right = q.judged && blank ? blankRight(q, id, text) : undefined;
        typed.push({ text, right });
      }
      blanks.push({ id, label: ids.length > 1 ? `Blank ${i + 1}` : null, groups: groupTyped(typed), empty });
    });
  }
  return {
    question: q,
    viewers: latest.length,
    tries: all.length,
    timeouts: latest.filter((a) => a.timeout).length,
    right: latest.filter((a) => a.right === true).length,
    wrong: latest.filter((a) => a.right === false).length,
    choices,
    otherPicks,
    blanks,
  };
}

// One blank judged on its own, through the same check as the player.
function blankRight(q: QuestionInfo, id: string, text: string): boolean | undefined {
  const interaction = q.step!.interaction;
  const one = { ...interaction, blanks: (interaction.blanks ?? []).filter((b) => b.id === id) };
  return evaluateAnswer(one, { kind: "fill-blank", answers: { [id]: text } }).correct;
}

/** The comparison key of a typed answer: no accents, case, apostrophes or separators. */
export function typedKey(text: string): string {
  const plain = text.normalize("NFKD").replace(/\p{M}/gu, "").toLowerCase().replace(/['’‘`´]/g, "");
  const parts = plain.match(/\d+(?:[.,]\d+)*|[\p{L}\p{N}]+/gu) ?? [];
  return parts.join("") || text;
}

/** Optimal string alignment distance, stopping once it passes `limit`. */
export function osaDistance(a: string, b: string, limit = Infinity): number {
  const s = [...a];
  const t = [...b];
  if (Math.abs(s.length - t.length) > limit) return limit + 1;
  let prev2: number[] = [];
  let prev = Array.from({ length: t.length + 1 }, (_, j) => j);
  for (let i = 1; i <= s.length; i++) {
    const row = [i];
    let best = i;
    for (let j = 1; j <= t.length; j++) {
      const cost = s[i - 1] === t[j - 1] ? 0 : 1;
      let d = Math.min(prev[j]! + 1, row[j - 1]! + 1, prev[j - 1]! + cost);
      if (i > 1 && j > 1 && s[i - 1] === t[j - 2] && s[i - 2] === t[j - 1]) d = Math.min(d, prev2[j - 2]! + 1);
      row.push(d);
      best = Math.min(best, d);
    }
    if (best > limit) return limit + 1;
    prev2 = prev;
    prev = row;
  }
  return prev[t.length]!;
}

/** How many edits two keys may differ by, from the shorter key's length. */
export function mergeAllowance(length: number): number {
  return length < 4 ? 0 : length < 9 ? 1 : length < 15 ? 2 : 3;
}

const digitsOf = (key: string) => key.replace(/\D/g, "");

/** Groups typed answers by key, then merges near keys into the larger, earlier groups. */
export function groupTyped(typed: readonly { text: string; right: boolean | undefined }[]): TypedGroup[] {
  interface Raw { key: string; right: boolean | undefined; count: number; first: number; variants: Map<string, { count: number; first: number }> }
  const raw = new Map<string, Raw>();
  typed.forEach(({ text, right }, i) => {
    const key = typedKey(text);
    const id = String(right) + "\n" + key;
    let g = raw.get(id);
    if (!g) raw.set(id, (g = { key, right, count: 0, first: i, variants: new Map() }));
    g.count++;
    const v = g.variants.get(text);
    if (v) v.count++;
    else g.variants.set(text, { count: 1, first: i });
  });
  const groups = [...raw.values()].sort((a, b) => b.count - a.count || a.first - b.first);
  // Heads are indexed by rightness, digits and key length, so a group only meets heads it
  // could merge with: keys whose lengths differ by more than the allowance never are.
  const heads = new Map<string, Raw[]>();
  type Merged = { head: Raw; members: Raw[]; order: number };
  const merged: Merged[] = [];
  const owner = new Map<Raw, Merged>();
  for (const g of groups) {
    const len = [...g.key].length;
    const allow = mergeAllowance(len);
    // The earliest head that is near enough takes the group.
    let target: Merged | undefined;
    if (allow > 0)
      for (let l = len - 3; l <= len + 3; l++)
        for (const h of heads.get(`${g.right}\n${digitsOf(g.key)}\n${l}`) ?? []) {
          const limit = mergeAllowance(Math.min(len, l));
          if (limit === 0 || Math.abs(len - l) > limit) continue;
          const entry = owner.get(h)!;
          if (target && target.order < entry.order) continue;
          if (osaDistance(g.key, h.key, limit) <= limit) target = entry;
        }
    if (target) target.members.push(g);
    else {
      const entry = { head: g, members: [g], order: merged.length };
      merged.push(entry);
      owner.set(g, entry);
      const slot = `${g.right}\n${digitsOf(g.key)}\n${len}`;
      heads.set(slot, [...(heads.get(slot) ?? []), g]);
    }
  }
  return merged
    .map(({ head, members }) => {
      const variants = members.flatMap((m) => [...m.variants.entries()].map(([text, v]) => ({ text, ...v })));
      variants.sort((a, b) => b.count - a.count || a.first - b.first);
      return { label: variants[0]!.text, count: members.reduce((s, m) => s + m.count, 0), right: head.right, variants: variants.map(({ text, count }) => ({ text, count })) };
    })
    .sort((a, b) => b.count - a.count);
}

/** The groups a word cloud shows, each with its size from 0 to 1; empty when a cloud says nothing. */
export function wordCloud(groups: readonly TypedGroup[]): { group: TypedGroup; size: number }[] {
  const total = groups.reduce((s, g) => s + g.count, 0);
  if (total < 10 || groups.length < 3 || !groups.some((g) => g.count > 1)) return [];
  const top = [...groups].sort((a, b) => b.count - a.count).slice(0, 30);
  const largest = Math.sqrt(top[0]!.count);
  const smallest = Math.sqrt(top[top.length - 1]!.count);
  return top.map((group) => ({ group, size: largest === smallest ? 1 : (Math.sqrt(group.count) - smallest) / (largest - smallest) }));
}
