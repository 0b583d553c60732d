// Reading and writing ".project.json" files. The reader migrates older files
// and refuses what isn't a project; it checks the shape of every record the
// migration touches, so a damaged file gives the damaged-file sentence rather
// than a fault. What lies deeper is reported by the project checks.
import { t } from "../../i18n/index";
import { defaultBake } from "./create";
import { isRecord, type Project } from "./model";

export class ProjectFileError extends Error {
  override name = "ProjectFileError";
}

const damaged = () => new ProjectFileError(t("This project file is damaged."));

function listOf(owner: Record<string, unknown>, key: string): unknown[] {
  const value = owner[key];
  if (value === undefined) return (owner[key] = []) as unknown[];
  if (!Array.isArray(value)) throw damaged();
  return value;
}

function recordOf(owner: Record<string, unknown>, key: string, initial: () => Record<string, unknown>): Record<string, unknown> {
  const value = owner[key];
  if (value === undefined) return (owner[key] = initial());
  if (!isRecord(value)) throw damaged();
  return value;
}

function records(list: unknown[]): Record<string, unknown>[] {
  for (const entry of list) if (!isRecord(entry)) throw damaged();
  return list as Record<string, unknown>[];
}

/** The project in the file's text, migrated to the current form. */
export function readProject(text: string): Project {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    throw damaged();
  }
  if (!isRecord(data) || data["format"] !== "velmora-project" || typeof data["schema"] !== "number") {
    throw new ProjectFileError(t("This isn't a project file."));
  }
  if (data["schema"] > 1) throw new ProjectFileError(t("This project was made with a newer version of the app. Update the app to open it."));
  const flow = data["flow"];
  if (!isRecord(flow) || !Array.isArray(flow["nodes"]) || flow["nodes"].length === 0) {
    throw new ProjectFileError(t("This project file is damaged (it has no steps)."));
  }

  listOf(data, "assets");
  for (const track of records(listOf(data, "captions"))) {
    recordOf(track, "byAsset", () => ({}));
    recordOf(track, "byScene", () => ({}));
  }
  const output = recordOf(data, "output", () => ({ mode: "both", route: {} }));
  recordOf(output, "route", () => ({}));
  listOf(data, "soundtracks");
  listOf(flow, "variables");
  recordOf(flow, "viewer", () => ({ seek: "free", chapters: true }));

  for (const step of records(flow["nodes"] as unknown[])) {
    const exits = recordOf(step, "exits", () => ({}));
    if (step["type"] === "branch" && Object.prototype.hasOwnProperty.call(exits, "next")) {
      if (!Object.prototype.hasOwnProperty.call(exits, "else")) Object.defineProperty(exits, "else", { value: exits["next"], enumerable: true, writable: true, configurable: true });
      delete exits["next"];
    }
    if (step["type"] === "scene") {
      const timeline = recordOf(step, "timeline", () => ({ video: [], audio: [], markers: [] }));
      for (const kind of ["video", "audio"]) {
        for (const track of records(listOf(timeline, kind))) {
          listOf(track, "items");
          listOf(track, "transitions");
        }
      }
      listOf(timeline, "markers");
    }
  }

  const bakes = data["bakes"];
  if (bakes !== undefined && !Array.isArray(bakes)) throw damaged();
  for (const bake of records((bakes ?? []) as unknown[])) {
    const interactions = bake["interactions"];
    if (interactions === undefined) continue;
    if (!isRecord(interactions)) throw damaged();
    if (interactions["card"] === undefined) {
      const d = typeof interactions["cardDuration"] === "number" ? interactions["cardDuration"] : 5_000_000;
      interactions["card"] = interactions["showAnswer"] ? { question: d, answer: d } : { question: d };
    }
    delete interactions["cardDuration"];
    delete interactions["showAnswer"];
  }
  if (!Array.isArray(bakes) || bakes.length === 0) {
    const settings = data["settings"];
    if (!isRecord(settings)) throw damaged();
    data["bakes"] = [defaultBake(settings as unknown as Project["settings"])];
  }
  return data as unknown as Project;
}

/** The file text of a project: JSON indented with one tab per level and one final newline. */
export function writeProject(project: Project): string {
  return JSON.stringify(project, null, "\t") + "\n";
}
