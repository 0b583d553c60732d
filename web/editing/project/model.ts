// The project record as it is kept in a ".project.json" file. Every time and
// length is a whole number of microseconds; boxes are fractions of the frame.
// Records are plain JSON and are never changed in place: edits copy them, so
// an earlier version stays whole for undo.

export const US = 1_000_000;

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Crop {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export interface Transform extends Box {
  fit: "contain" | "cover";
  radius?: number;
  turns?: number;
  mirrored?: boolean;
  crop?: Crop;
}

export interface Keyframe {
  at: number;
  box: Box;
  opacity?: number;
  ease?: string;
}

export interface VolumeChange {
  at: number;
  volume: number;
}

export interface Look {
  adjust?: { brightness?: number; contrast?: number; saturation?: number; warmth?: number };
  blur?: number;
  pixelate?: number;
  vignette?: number;
  key?: { color: string; strength: number };
}

export interface TitleStyle {
  font: string;
  size: number;
  weight: number;
  color: string;
  background: string;
  align: string;
  outline?: string;
  shadow?: boolean;
  italic?: boolean;
  smallLines?: boolean;
  [key: string]: unknown;
}

export interface TextAnimation {
  kind: string;
  duration: number;
}

export type ItemKind = "clip" | "image" | "title" | "sound";

export interface Item {
  id: string;
  kind: ItemKind;
  start: number;
  duration: number;
  asset?: string;
  sourceIn?: number;
  speed?: number;
  transform?: Transform;
  keyframes?: Keyframe[];
  opacity?: number;
  volume?: number;
  volumeChanges?: VolumeChange[];
  audioOffset?: number;
  fadeIn?: number;
  fadeOut?: number;
  look?: Look;
  fitScene?: boolean;
  text?: string;
  style?: TitleStyle;
  animate?: { in?: TextAnimation; out?: TextAnimation };
  /** Derived titles only, never saved: a burned-in caption's anchor and highlighted word. */
  caption?: { anchor: "top" | "bottom"; highlight?: { word: number; color: string } };
  /** Derived titles only, never saved: how much of the text a reveal piece shows. */
  reveal?: { count: number; by: "letters" | "words" };
}

export type ItemTransitionKind = "dissolve" | "dip-black" | "dip-white" | "wipe-left" | "wipe-right" | "slide-left" | "slide-right";

export interface ItemTransition {
  id: string;
  from: string;
  to: string;
  kind: ItemTransitionKind;
  duration: number;
}

export interface Track {
  id: string;
  name: string;
  items: Item[];
  transitions: ItemTransition[];
  locked?: boolean;
  hidden?: boolean;
  muted?: boolean;
  ignoreRipple?: boolean;
}

export interface Marker {
  id: string;
  at: number;
  name: string;
}

export interface SceneTransition {
  kind: "fade" | "dissolve" | "wipe-left" | "wipe-right" | "slide-left" | "slide-right";
  duration: number;
  color?: string;
}

export interface Timeline {
  video: Track[];
  audio: Track[];
  markers: Marker[];
}

export type Exits = Record<string, string>;

export type Expression = { value: number | string | boolean } | { variable: string } | { op: string; args: Expression[] };

export interface Choice {
  id: string;
  text: string;
  correct: boolean;
}

export interface Blank {
  id: string;
  accept: string[];
  caseSensitive?: boolean;
}

export interface Question {
  kind: string;
  question?: string;
  choices?: Choice[];
  multiple?: boolean;
  scored?: boolean;
  shuffle?: boolean;
  text?: string;
  blanks?: Blank[];
  button?: string;
  feedback?: { correct?: string; incorrect?: string };
  [key: string]: unknown;
}

export interface CardTimes {
  question: number;
  answer?: number;
}

interface StepBase {
  id: string;
  type: string;
  name?: string;
  exits: Exits;
  [key: string]: unknown;
}

export interface SceneStep extends StepBase {
  type: "scene";
  timeline: Timeline;
  chapter?: boolean;
  transitionIn?: SceneTransition;
  transitionOut?: SceneTransition;
  captionsFrom?: string;
  changedMedia?: string[];
}

export interface QuestionStep extends StepBase {
  type: "interaction";
  interaction: Question;
  points?: number;
  saveTo?: string;
  timeLimit?: number;
  backdrop?: "hold" | { color: string } | { image: string };
  card?: CardTimes;
  baked?: "card" | "skip";
  style?: Record<string, unknown>;
}

export interface BranchStep extends StepBase {
  type: "branch";
  cases: { id: string; when: Expression }[];
}

export interface RandomStep extends StepBase {
  type: "random";
  weights?: Record<string, number>;
  avoidRepeat?: boolean;
}

export interface SetStep extends StepBase {
  type: "set";
  assign: { variable: string; value: Expression }[];
}

export interface RepeatStep extends StepBase {
  type: "repeat";
  times: number;
}

export interface EndStep extends StepBase {
  type: "end";
}

export type Step = SceneStep | QuestionStep | BranchStep | RandomStep | SetStep | RepeatStep | EndStep;
/** A step of a type this version doesn't know: kept as it is. */
export type AnyStep = Step | StepBase;

export interface Variable {
  id: string;
  name: string;
  initial: number | string | boolean;
}

export interface ViewerOptions {
  seek: "free" | "visited" | "none";
  chapters: boolean;
  captionsOn?: boolean;
  keepAnswers?: boolean;
  askName?: boolean;
}

export interface Flow {
  start: string;
  nodes: AnyStep[];
  variables: Variable[];
  viewer: ViewerOptions;
}

export interface Cue {
  id: string;
  start: number;
  end: number;
  text: string;
}

export interface CaptionTrack {
  id: string;
  language: string;
  label: string;
  byAsset: Record<string, Cue[]>;
  byScene: Record<string, Cue[]>;
  open?: Record<string, unknown>;
}

export type OutputMode = "render" | "dynamic" | "both";

export interface Output {
  mode: OutputMode;
  route: Record<string, string>;
}

export type BakePath =
  | { kind: "route" }
  | { kind: "steps"; nodes: string[] }
  | { kind: "flow"; seed: number; outcomes: Record<string, string>; answer: "correct" | "first"; maxVisits: number };

export interface Bake {
  id: string;
  name: string;
  path: BakePath;
  interactions: { mode: "card" | "skip"; card: CardTimes };
  video: { width: number; height: number; fps: number; quality: "draft" | "standard" | "high" };
  audio: { bitrateKbps: number };
  captions: { embed: "all" | string[]; openCaptions: "as-styled" | "none" };
  chapters: boolean;
  format: "mp4";
  fileName: string;
}

export interface Soundtrack {
  id: string;
  name?: string;
  asset: string;
  sourceIn: number;
  startWith: string;
  endWith: string[];
  loop: boolean;
  whileWaiting: "play" | "quiet" | "pause";
  picture?: { fit: "cover" | "contain" };
  volume?: number;
  duck?: number;
  fadeIn?: number;
  fadeOut?: number;
}

export interface Asset {
  id: string;
  kind: "video" | "audio" | "image";
  name: string;
  local?: { path: string };
  hasAudio?: boolean;
  duration?: number;
  width?: number;
  height?: number;
}

export interface ProjectSettings {
  width: number;
  height: number;
  fps: number;
  background: string;
  limit?: { seconds: number; name: string };
}

export interface Project {
  format: "velmora-project";
  schema: number;
  id: string;
  revision: number;
  name: string;
  updatedAt: string;
  settings: ProjectSettings;
  assets: Asset[];
  captions: CaptionTrack[];
  flow: Flow;
  output: Output;
  bakes: Bake[];
  soundtracks: Soundtrack[];
}

export const newId = (): string => crypto.randomUUID();

/** Whether `key` is the record's own (ids from a file must never reach the prototype). */
export const hasOwn = (record: object, key: string): boolean => Object.prototype.hasOwnProperty.call(record, key);

/** The record's own value for `key`, or undefined. */
export function own<T>(record: Readonly<Record<string, T>> | undefined, key: string): T | undefined {
  return record !== undefined && hasOwn(record, key) ? record[key] : undefined;
}

export const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** Sets the record's own `key`, also for names such as "__proto__" that plain assignment would not store. */
export function setOwn<T>(record: Record<string, T>, key: string, value: T): void {
  Object.defineProperty(record, key, { value, enumerable: true, writable: true, configurable: true });
}

/** The record without its own `key`. */
export function withoutKey<T>(record: Readonly<Record<string, T>>, key: string): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [k, v] of Object.entries(record)) if (k !== key) setOwn(out, k, v);
  return out;
}

/** A deep copy of plain JSON data. */
export const copy = <T>(value: T): T => structuredClone(value);
