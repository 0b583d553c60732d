import { t } from "../../i18n/index";
import type { SelectOption } from "../../base/settings/option-select";

// Option lists the tabs share: a number shown with its unit.

/** A percentage of `value`: × 100, rounded, with a per-cent sign. */
export const percent = (value: number) => `${Math.round(value * 100)}%`;

/** Milliseconds written as seconds, plainly: 350 → "0.35 s". */
export const secondsLabel = (ms: number) => t("{ms / 1000} s", [ms / 1000]);

export function numberOptions<V extends number>(values: readonly V[], label: (value: V) => string): SelectOption<V>[] {
  return values.map((value) => ({ value, label: label(value) }));
}
