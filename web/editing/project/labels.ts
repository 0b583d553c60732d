// The names the screens and the checks give steps, outcomes and items.
import { t } from "../../i18n/index";
import type { AnyStep, ItemKind, QuestionStep } from "./model";

const questionKindLabels: Record<string, () => string> = {
  "multiple-choice": () => t("Multiple choice"),
  "fill-blank": () => t("Fill in the blank"),
  prompt: () => t("Prompt"),
};

const typeLabels: Record<string, () => string> = {
  scene: () => t("Scene"),
  branch: () => t("Branch"),
  random: () => t("Random"),
  set: () => t("Set variable"),
  repeat: () => t("Repeat"),
  end: () => t("End"),
};

export function stepLabel(step: AnyStep): string {
  if (typeof step.name === "string" && step.name !== "") return step.name;
  if (step.type === "interaction") {
    const kind = (step as QuestionStep).interaction?.kind;
    return Object.prototype.hasOwnProperty.call(questionKindLabels, kind) ? questionKindLabels[kind]!() : t("Question");
  }
  return Object.prototype.hasOwnProperty.call(typeLabels, step.type) ? typeLabels[step.type]!() : t("A step from a newer version");
}

/** A label per step id; labels that several steps share are numbered in list order. */
export function stepLabels(steps: readonly AnyStep[]): Map<string, string> {
  const labels = steps.map(stepLabel);
  const counts = new Map<string, number>();
  for (const label of labels) counts.set(label, (counts.get(label) ?? 0) + 1);
  const seen = new Map<string, number>();
  const out = new Map<string, string>();
  steps.forEach((step, i) => {
    const label = labels[i]!;
    if ((counts.get(label) ?? 0) < 2) out.set(step.id, label);
    else {
      const n = (seen.get(label) ?? 0) + 1;
      seen.set(label, n);
      out.set(step.id, `${label} ${n}`);
    }
  });
  return out;
}

export function outcomeLabel(step: AnyStep | undefined, outcome: string): string {
  switch (outcome) {
    case "next":
      return t("Next");
    case "correct":
      return t("Right");
    case "incorrect":
      return t("Wrong");
    case "answered":
      return t("Answered");
    case "timeout":
      return t("Time's up");
    case "again":
      return t("Again");
    case "done":
      return t("Done");
    case "else":
      return t("Otherwise");
  }
  if (outcome.startsWith("choice:")) {
    const id = outcome.slice("choice:".length);
    const choice = step?.type === "interaction" ? (step as QuestionStep).interaction?.choices?.find((c) => c.id === id) : undefined;
    return choice ? `“${choice.text}”` : t("a choice that's gone");
  }
  if (step?.type === "branch") return t("If {outcome}", [outcome]);
  return outcome;
}

export function itemKindLabel(kind: ItemKind): string {
  return { clip: t("Clip"), image: t("Image"), title: t("Text"), sound: t("Audio") }[kind];
}
