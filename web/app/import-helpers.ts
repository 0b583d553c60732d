// The library's add chooser reads documents as scripts, reads and repairs projects, takes
// captions out of added videos and opens what was added: all of those live in the areas, so
// the shell hands them to it here.
import { readProject, writeProject } from "../editing/project/file";
import type { Project } from "../editing/project/model";
import { provideImportHelpers } from "../library/import/helpers";
import { isScriptFile, TEXT_FILE_KINDS } from "../speech/script/model";

type Editor = (typeof import("../editing/project-editor"))["projectEditor"];
let editor: Editor | undefined;
const loadEditor = async () => (editor ??= (await import("../editing/project-editor")).projectEditor);
// Loaded after the first frame, so the chooser knows which project is open.
void loadEditor().catch(() => undefined);

provideImportHelpers({
  isScriptFile,
  textFileKinds: TEXT_FILE_KINDS,
  documentToMarkdown: async (file) => {
    const { readScriptFile, toMarkdown } = await import("../speech/script/index");
    return toMarkdown(await readScriptFile(file));
  },
  readProject: (text) => readProject(text),
  writeProject: (project) => writeProject(project as Project),
  adoptEmbeddedCaptions: async (path) => (await import("../speech/pipeline/index")).adoptEmbeddedCaptions(path),
  openProject: async (path) => {
    const projects = await loadEditor();
    if (projects.dirty) await projects.save();
    await projects.open(path);
  },
  openProjectPath: () => editor?.path ?? null,
});
