// The page's one export: its progress, result or error, and cancelling it.
import { t } from "../../i18n/index";
import { reactive } from "../../base/reactive";
import { isDesktopApp } from "../../base/platform";
import { libraryStore } from "../../library/library-store";
import type { Bake, Project } from "../project/model";
import { projectProblems } from "../project/problems";
import { exportProject, type ExportProgress, type ExportResult } from "./export-project";

export interface ExportJobState {
  project: string | null;
  progress: ExportProgress | null;
  result: ExportResult | null;
  error: string | null;
  running: boolean;
}

/** Renders outside the program, with the webview's own codecs. */
export type BrowserRender = (project: Project, bake: Bake, options: { signal: AbortSignal; onProgress: (p: ExportProgress) => void }) => Promise<ExportResult>;

// Loaded only when a browser export starts.
const inBrowser: BrowserRender = async (project, bake, options) => (await import("../browser/render/render-project")).renderProjectInBrowser(project, bake, options);

class ExportJob {
  readonly state = reactive<ExportJobState>({ project: null, progress: null, result: null, error: null, running: false });
  #controller: AbortController | undefined;
  browserRender: BrowserRender = inBrowser;

  /** Starts exporting; ignored while an export runs, refused while the project has an error. Settles when it has ended. */
  async start(project: Project, bake: Bake): Promise<void> {
    if (this.state.running) return;
    const problem = projectProblems(project).find((p) => p.severity === "error");
    if (problem) {
      Object.assign(this.state, { project: project.id, progress: null, result: null, error: problem.message });
      return;
    }
    const controller = new AbortController();
    this.#controller = controller;
    Object.assign(this.state, { running: true, project: project.id, result: null, error: null, progress: { stage: t("Getting ready"), fraction: 0 } });
    const onProgress = (progress: ExportProgress) => {
      if (this.#controller === controller) this.state.progress = progress;
    };
    try {
      const result = isDesktopApp()
        ? await exportProject(project, bake, { signal: controller.signal, onProgress })
        : await this.browserRender(project, bake, { signal: controller.signal, onProgress });
      this.state.result = result;
      void libraryStore.changed();
    } catch (error) {
      this.state.error = controller.signal.aborted ? t("Cancelled.") : error instanceof Error ? error.message : String(error);
    } finally {
      this.#controller = undefined;
      this.state.running = false;
    }
  }

  cancel(): void {
    this.#controller?.abort(new DOMException(t("Cancelled."), "AbortError"));
  }

  clear(): void {
    if (this.state.running) return;
    Object.assign(this.state, { project: null, progress: null, result: null, error: null });
  }
}

export type { ExportJob };
export const exportJob = new ExportJob();
