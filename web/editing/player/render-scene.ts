// A scene as it is drawn: animated titles expanded and, when captions are
// burned in, the caption tracks added as titles.
import type { Project, SceneStep } from "../project/model";
import { sceneCaptionCues, withOpenCaptions, openStyle } from "../project/scene-captions";
import { scenes } from "../project/items";
import { loadFonts, measureText } from "./fonts";
import { expandTitleAnimations } from "./title-animations";

export function sceneForRender(project: Project, scene: SceneStep, burnIn: boolean): SceneStep {
  const expanded = expandTitleAnimations(scene);
  if (!burnIn) return expanded;
  return withOpenCaptions(project, expanded, project.captions.filter((c) => c.open), measureText);
}

/** Loads the fonts of every burned-in caption style for the characters its cues use. */
export async function openCaptionFonts(project: Project): Promise<void> {
  for (const track of project.captions) {
    if (!track.open) continue;
    const chars = new Set<string>();
    for (const scene of scenes(project)) for (const cue of sceneCaptionCues(project, track, scene)) for (const c of cue.text) chars.add(c);
    await loadFonts(openStyle(track.open).style, [...chars].join(""));
  }
}
