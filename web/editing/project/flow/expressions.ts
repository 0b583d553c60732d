// The expression language of conditions and assignments, and the seeded random numbers of the flow.
import { appLanguage, t } from "../../../i18n/index";
import type { Expression } from "../model";

export class FlowError extends Error {
  override name = "FlowError";
}

export type Value = number | string | boolean;

export interface ExpressionReader {
  /** The variable's value, or undefined when there is none ("$score" included). */
  variable(id: string): Value | undefined;
  random(): number;
}

const toNumber = (value: Value): number => {
  if (typeof value === "number") return value;
  if (typeof value === "boolean") return value ? 1 : 0;
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
};

export const truth = (value: unknown): boolean => value === true || (typeof value === "number" && value !== 0) || (typeof value === "string" && value !== "");

export function evaluateExpression(expression: Expression, reader: ExpressionReader): Value {
  if ("value" in expression) return expression.value;
  if ("variable" in expression) {
    const value = reader.variable(expression.variable);
    if (value === undefined) throw new FlowError(t('There\'s no variable "{name}".', [expression.variable]));
    return value;
  }
  const { op } = expression;
  const args = Array.isArray(expression.args) ? expression.args : [];
  const arg = (i: number): Value => {
    const e = args[i];
    if (e === undefined) throw new FlowError(t('"{op}" is missing a value.', [op]));
    return evaluateExpression(e, reader);
  };
  switch (op) {
    case "+": {
      const a = arg(0);
      const b = arg(1);
      return typeof a === "number" && typeof b === "number" ? a + b : String(a) + String(b);
    }
    case "-":
      return toNumber(arg(0)) - toNumber(arg(1));
    case "*":
      return toNumber(arg(0)) * toNumber(arg(1));
    case "/": {
      const a = toNumber(arg(0));
      const b = toNumber(arg(1));
      return b === 0 ? 0 : a / b;
    }
    case "==":
      return arg(0) === arg(1);
    case "!=":
      return arg(0) !== arg(1);
    case "<":
    case "<=":
    case ">":
    case ">=": {
      const a = arg(0);
      const b = arg(1);
      const c = typeof a === "number" && typeof b === "number" ? a - b : String(a).localeCompare(String(b), appLanguage);
      return op === "<" ? c < 0 : op === "<=" ? c <= 0 : op === ">" ? c > 0 : c >= 0;
    }
    case "and":
      for (let i = 0; i < args.length; i++) if (!truth(arg(i))) return false;
      return true;
    case "or":
      for (let i = 0; i < args.length; i++) if (truth(arg(i))) return true;
      return false;
    case "not":
      return !truth(arg(0));
    case "random": {
      const lo = Math.ceil(toNumber(arg(0)));
      const hi = Math.floor(toNumber(arg(1)));
      return hi < lo ? lo : lo + Math.floor(reader.random() * (hi - lo + 1));
    }
    default:
      throw new FlowError(t('Unknown operation "{op}".', [op]));
  }
}

/** The variable ids an expression reads. */
export function expressionVariables(expression: Expression | undefined): string[] {
  if (!expression || typeof expression !== "object") return [];
  if ("variable" in expression) return [expression.variable];
  if ("op" in expression && Array.isArray(expression.args)) return expression.args.flatMap(expressionVariables);
  return [];
}

/** A mulberry32 step: the new generator state and a number in [0, 1). */
export function nextRandom(state: number): { state: number; value: number } {
  const rng = (state + 0x6d2b79f5) >>> 0;
  let t = rng;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return { state: rng, value: ((t ^ (t >>> 14)) >>> 0) / 4294967296 };
}

export const seedState = (seed: number): number => seed >>> 0 || 1;
