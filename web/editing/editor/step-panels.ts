// The sheet's panels for where a step goes next, a scene's own settings,
// the logic steps and background tracks. Each change is one operation.
import { html, nothing } from "lit";
import { t } from "../../i18n/index";
import { projectEditor } from "../project-editor";
import { assetById, exitOf, sceneLength, stepById } from "../project/items";
import { outcomeLabel, stepLabels } from "../project/labels";
import type { AnyStep, BranchStep, Expression, Project, RandomStep, RepeatStep, SceneStep, SceneTransition, SetStep, Soundtrack } from "../project/model";
import { routeExit } from "../project/route";
import { captionConflict } from "../project/scene-captions";
import { outcomesOf } from "./graph-layout";
import { formatTime } from "./time-text";

const valueOf = (e: Event) => (e.target as HTMLInputElement).value;
const checkedOf = (e: Event) => (e.target as HTMLInputElement).checked;
const NOWHERE = "\u0000none";
const put = (node: AnyStep) => projectEditor.apply({ op: "put-node", node });

export function nextStepPanel(project: Project, step: AnyStep) {
  const labels = stepLabels(project.flow.nodes);
  const outcomes = outcomesOf(step);
  if (outcomes.length === 0) return html`<p>${t("Playback stops here.")}</p>`;
  const both = project.output.mode === "both";
  const connected = outcomes.filter((o) => exitOf(step, o) !== undefined);
  return html`<div class="panel next-panel">
    <p class="help">${outcomes.length === 1 ? t("Choose the step that plays after this one.") : t("Choose the step that comes next for each outcome.")}</p>
    ${outcomes.map((outcome) => {
      const to = exitOf(step, outcome);
      const none = step.type === "branch" && outcome !== "else" ? t("Same as “Otherwise”") : t("Nowhere (the video ends)");
      return html`<sl-select
        label=${`${outcomeLabel(step, outcome)}: ${t("Go to")}`}
        data-outcome=${outcome}
        .value=${to ?? NOWHERE}
        @sl-change=${(e: Event) => {
          const value = valueOf(e);
          projectEditor.apply({ op: "connect", from: step.id, outcome, to: value === NOWHERE ? null : value });
        }}
      >
        <sl-option value=${NOWHERE}>${none}</sl-option>
        ${project.flow.nodes.filter((s) => s.id !== step.id).map((s) => html`<sl-option value=${s.id}>${labels.get(s.id)}</sl-option>`)}
      </sl-select>`;
    })}
    ${both && connected.length > 1
      ? html`<sl-select label=${t("In the video, go to")} help-text=${t("The exported video follows one path. Choose where it goes from here.")} .value=${routeExit(project, step) ?? ""} @sl-change=${(e: Event) => projectEditor.apply({ op: "set-route", node: step.id, outcome: valueOf(e) })}>
          ${connected.map((o) => html`<sl-option value=${o}>${outcomeLabel(step, o)} → ${labels.get(exitOf(step, o)!)}</sl-option>`)}
        </sl-select>`
      : nothing}
  </div>`;
}

const sceneTransitions: readonly [string, string][] = [
  ["cut", "Cut"],
  ["fade", "Fade"],
  ["dissolve", "Dissolve"],
  ["wipe-left", "Wipe left"],
  ["wipe-right", "Wipe right"],
  ["slide-left", "Slide left"],
  ["slide-right", "Slide right"],
];

function transitionField(scene: SceneStep, key: "transitionIn" | "transitionOut", label: string) {
  const current = scene[key];
  const change = (value: SceneTransition | null) => projectEditor.apply({ op: "update-scene", scene: scene.id, changes: { [key]: value } });
  return html`<div class="row">
    <sl-select label=${label} .value=${current?.kind ?? "cut"} @sl-change=${(e: Event) => {
      const kind = valueOf(e);
      change(kind === "cut" ? null : { kind: kind as SceneTransition["kind"], duration: current?.duration ?? 500_000 });
    }}>
      ${sceneTransitions.map(([value, text]) => html`<sl-option value=${value}>${t(text)}</sl-option>`)}
    </sl-select>
    ${current
      ? html`<sl-input type="number" min="0.1" step="0.1" label=${t("Length")} .value=${String(current.duration / 1_000_000)} @sl-change=${(e: Event) => change({ ...current, duration: Math.max(0.1, Number(valueOf(e)) || 0.5) * 1_000_000 })}></sl-input>`
      : nothing}
  </div>`;
}

/** The choice of whose captions show when two captioned recordings play at once in the scene. */
function captionsFrom(project: Project, scene: SceneStep) {
  for (const track of project.captions) {
    const conflict = captionConflict(project, track, scene);
    if (!conflict) continue;
    return html`<sl-select
      label=${t("Captions from")}
      help-text=${t("Two captioned recordings play at the same time here, so only one set of captions shows. Unless you choose, it's the bottom video track's. To switch partway through, split the step and choose for each part.")}
      .value=${scene.captionsFrom && conflict.assets.includes(scene.captionsFrom) ? scene.captionsFrom : conflict.used}
      @sl-change=${(e: Event) => projectEditor.apply({ op: "update-scene", scene: scene.id, changes: { captionsFrom: valueOf(e) } })}
    >
      ${conflict.assets.map((id) => html`<sl-option value=${id}>${assetById(project, id)?.name ?? id}</sl-option>`)}
    </sl-select>`;
  }
  return nothing;
}

export function sceneSettingsPanel(project: Project, scene: SceneStep) {
  const items = [...scene.timeline.video, ...scene.timeline.audio].flatMap((track) => track.items);
  const only = items.length === 1 ? items[0]! : undefined;
  return html`<div class="panel scene-settings">
    <sl-input label=${t("Name")} .value=${scene.name ?? ""} @sl-change=${(e: Event) => put({ ...scene, name: valueOf(e) })}></sl-input>
    ${only
      ? html`<sl-input type="number" min="0.1" step="0.1" label=${t("Length")} .value=${String(only.duration / 1_000_000)} @sl-change=${(e: Event) =>
          projectEditor.apply({ op: "trim", item: only.id, edge: "end", to: only.start + Math.max(0.1, Number(valueOf(e)) || 1) * 1_000_000 })}></sl-input>`
      : html`<p>${t("Lasts {formatTime(duration)}.", [formatTime(sceneLength(scene))])}</p>`}
    ${captionsFrom(project, scene)}
    <sl-checkbox ?checked=${!!scene.chapter} @sl-change=${(e: Event) => projectEditor.apply({ op: "update-scene", scene: scene.id, changes: { chapter: checkedOf(e) || null } })}>${t("Show as a chapter viewers can jump to")}</sl-checkbox>
    <fieldset>
      <legend>${t("Transitions")}</legend>
      ${transitionField(scene, "transitionIn", t("From the step before"))} ${transitionField(scene, "transitionOut", t("Into the next step"))}
      <p class="help">${t("How this step begins and ends. A fade goes through black, and the others blend the two steps. If both steps set a transition, the incoming step's is used.")}</p>
    </fieldset>
    ${project.flow.start !== scene.id ? html`<sl-button size="small" @click=${() => projectEditor.apply({ op: "set-start", node: scene.id })}>${t("Make this the first step")}</sl-button>` : nothing}
  </div>`;
}

const comparisons: readonly [string, string][] = [
  ["==", "is"],
  ["!=", "isn't"],
  ["<", "is less than"],
  ["<=", "is at most"],
  [">", "is more than"],
  [">=", "is at least"],
];

/** A condition of the simple form "variable compared with a value", or undefined. */
function simpleCondition(when: Expression): { variable: string; op: string; value: number | string | boolean } | undefined {
  if (!("op" in when) || !comparisons.some(([op]) => op === when.op) || when.args.length !== 2) return undefined;
  const [left, right] = when.args;
  if (!left || !right || !("variable" in left) || !("value" in right)) return undefined;
  return { variable: left.variable, op: when.op, value: right.value };
}

const typedValue = (text: string): number | string => (text.trim() !== "" && Number.isFinite(Number(text)) ? Number(text) : text);

function branchPanel(project: Project, step: BranchStep) {
  const cases = step.cases ?? [];
  const setCase = (index: number, when: Expression) => put({ ...step, cases: cases.map((c, i) => (i === index ? { ...c, when } : c)) });
  return html`${cases.map((c, n) => {
      const simple = simpleCondition(c.when);
      if (!simple) return html`<p>${t("This condition was made elsewhere and can't be edited here.")}</p>`;
      const build = (changes: Partial<typeof simple>) => {
        const next = { ...simple, ...changes };
        setCase(n, { op: next.op, args: [{ variable: next.variable }, { value: next.value }] });
      };
      return html`<div class="row">
        <sl-select label=${t("Case {n + 1}: what to check", [n + 1])} .value=${simple.variable} @sl-change=${(e: Event) => build({ variable: valueOf(e) })}>
          <sl-option value="$score">${t("Score")}</sl-option>
          ${project.flow.variables.map((v) => html`<sl-option value=${v.id}>${v.name}</sl-option>`)}
        </sl-select>
        <sl-select label=${t("Case {n + 1}: comparison", [n + 1])} .value=${simple.op} @sl-change=${(e: Event) => build({ op: valueOf(e) })}>
          ${comparisons.map(([op, text]) => html`<sl-option value=${op}>${t(text)}</sl-option>`)}
        </sl-select>
        <sl-input label=${t("Case {n + 1}: value", [n + 1])} .value=${String(simple.value)} @sl-change=${(e: Event) => build({ value: typedValue(valueOf(e)) })}></sl-input>
        <sl-button size="small" @click=${() => put({ ...step, cases: cases.filter((_, i) => i !== n) })}>${t("Remove case")}</sl-button>
      </div>`;
    })}
    <sl-button size="small" @click=${() => {
      let k = cases.length + 1;
      while (cases.some((c) => c.id === `case ${k}`)) k++;
      put({ ...step, cases: [...cases, { id: `case ${k}`, when: { op: ">=", args: [{ variable: "$score" }, { value: 1 }] } }] });
    }}>${t("Add a case")}</sl-button>
    <p class="help">${t("Follows the first case that's true. If none are, follows \"Otherwise\".")}</p>`;
}

function randomPanel(step: RandomStep) {
  const paths = outcomesOf(step).filter((o) => exitOf(step, o) !== undefined);
  return html`${paths.map(
      (path) => html`<sl-input type="number" min="0" label=${t("Weight of \"{path}\"", [path])} .value=${String(step.weights?.[path] ?? 1)} @sl-change=${(e: Event) =>
        put({ ...step, weights: { ...step.weights, [path]: Math.max(0, Number(valueOf(e)) || 0) } })}></sl-input>`,
    )}
    <p class="help">${t("Picks a random path each time a viewer reaches this step.")}</p>
    <sl-checkbox ?checked=${!!step.avoidRepeat} @sl-change=${(e: Event) => put({ ...step, avoidRepeat: checkedOf(e) })}>${t("Don't pick the same path twice in a row")}</sl-checkbox>`;
}

function setPanel(project: Project, step: SetStep) {
  const variables = project.flow.variables;
  if (variables.length === 0) return html`<p>${t("Add variables first, in Project settings (in the ⋯ menu beside the project's name).")}</p>`;
  const assign = step.assign ?? [];
  const change = (index: number, next: SetStep["assign"][number]) => put({ ...step, assign: assign.map((a, i) => (i === index ? next : a)) });
  return html`${assign.map((a, n) => {
      const adds = "op" in a.value && a.value.op === "+";
      const amount = adds && "op" in a.value ? a.value.args[1] : a.value;
      const value = amount && "value" in amount ? String(amount.value) : "";
      const build = (variable: string, how: string, text: string) =>
        change(n, { variable, value: how === "add" ? { op: "+", args: [{ variable }, { value: typedValue(text) }] } : { value: typedValue(text) } });
      return html`<div class="row">
        <sl-select label=${t("Change {n + 1}: variable", [n + 1])} .value=${a.variable} @sl-change=${(e: Event) => build(valueOf(e), adds ? "add" : "set", value)}>
          ${variables.map((v) => html`<sl-option value=${v.id}>${v.name}</sl-option>`)}
        </sl-select>
        <sl-select label=${t("Change {n + 1}: how", [n + 1])} .value=${adds ? "add" : "set"} @sl-change=${(e: Event) => build(a.variable, valueOf(e), value)}>
          <sl-option value="set">${t("becomes")}</sl-option>
          <sl-option value="add">${t("goes up by")}</sl-option>
        </sl-select>
        <sl-input label=${t("Change {n + 1}: value", [n + 1])} .value=${value} @sl-change=${(e: Event) => build(a.variable, adds ? "add" : "set", valueOf(e))}></sl-input>
        <sl-button size="small" @click=${() => put({ ...step, assign: assign.filter((_, i) => i !== n) })}>${t("Remove change {n + 1}", [n + 1])}</sl-button>
      </div>`;
    })}
    <sl-button size="small" @click=${() => put({ ...step, assign: [...assign, { variable: variables[0]!.id, value: { value: 0 } }] })}>${t("Add a change")}</sl-button>`;
}

export function logicPanel(project: Project, step: AnyStep) {
  switch (step.type) {
    case "branch":
      return branchPanel(project, step as BranchStep);
    case "random":
      return randomPanel(step as RandomStep);
    case "set":
      return setPanel(project, step as SetStep);
    case "repeat":
      return html`<sl-input type="number" min="1" label=${t("Times to repeat")} help-text=${t("Follows \"Again\" that many times, then \"Done\". The count then starts over.")} .value=${String((step as RepeatStep).times)} @sl-change=${(e: Event) =>
        put({ ...step, times: Math.max(1, Math.round(Number(valueOf(e)) || 1)) } as RepeatStep)}></sl-input>`;
    case "end":
      return html`<p>${t("Playback stops here.")}</p>`;
    default:
      return html`<p>${t("This step needs a newer version of the app, so it's skipped.")}</p>`;
  }
}

export function soundtrackPanel(project: Project, track: Soundtrack) {
  const asset = assetById(project, track.asset);
  const labels = stepLabels(project.flow.nodes);
  const change = (changes: Partial<Soundtrack>) => projectEditor.apply({ op: "put-soundtrack", soundtrack: { ...track, ...changes } });
  const kind = asset?.kind ?? "audio";
  const heading = kind === "image" ? t("Show an image behind multiple steps.") : kind === "video" ? t("Play a video across multiple steps.") : t("Play music or other audio across multiple steps.");
  const sound = kind !== "image" && asset?.hasAudio !== false;
  return html`<div class="panel soundtrack-panel">
    <p>${heading}</p>
    ${projectEditor.issues.filter((p) => p.ref === track.id).map((p) => html`<p class="warning">${p.message}</p>`)}
    <sl-input label=${t("Name")} .value=${track.name ?? ""} @sl-change=${(e: Event) => change({ name: valueOf(e) })}></sl-input>
    <sl-select label=${t("Starts at")} .value=${track.startWith} @sl-change=${(e: Event) => change({ startWith: valueOf(e) })}>
      ${project.flow.nodes.map((s) => html`<sl-option value=${s.id}>${labels.get(s.id)}</sl-option>`)}
    </sl-select>
    <fieldset>
      <legend>${t("Ends after")}</legend>
      ${project.flow.nodes.map(
        (s) => html`<sl-checkbox ?checked=${track.endWith.includes(s.id)} @sl-change=${(e: Event) =>
          change({ endWith: checkedOf(e) ? [...track.endWith, s.id] : track.endWith.filter((id) => id !== s.id) })}>${labels.get(s.id)}</sl-checkbox>`,
      )}
      <p class="help">${t("Stops after the first checked step it reaches. If the project branches, check a step on each branch.")}</p>
    </fieldset>
    ${kind !== "image" ? html`<sl-checkbox ?checked=${track.loop} @sl-change=${(e: Event) => change({ loop: checkedOf(e) })}>${t("Loop")}</sl-checkbox>` : nothing}
    ${sound
      ? html`<label>${t("Volume ({Math.round((track.volume ?? 1) * 100)}%)", [Math.round((track.volume ?? 1) * 100)])}
            <input type="range" min="0" max="200" step="5" .value=${String(Math.round((track.volume ?? 1) * 100))} @change=${(e: Event) => change({ volume: Number(valueOf(e)) / 100 })} /></label>
          <sl-checkbox ?checked=${track.duck !== undefined} @sl-change=${(e: Event) => change({ duck: checkedOf(e) ? 0.3 : undefined })}>${t("Lower volume when a step has sound")}</sl-checkbox>`
      : nothing}
    <sl-button size="small" variant="danger" outline @click=${() => projectEditor.apply({ op: "remove-soundtrack", soundtrack: track.id })}>${t("Remove this {kind.noun}", [kind === "image" ? t("image") : kind === "video" ? t("video") : t("audio")])}</sl-button>
  </div>`;
}

export const stepOf = (project: Project, id: string | null) => stepById(project, id);
