// Script documents: the model, its Markdown and HTML forms, document import and saving.
export * from "./model";
export { parseMarkdown, parseInline, type SoftBreaks } from "./markdown-read";
export { toMarkdown } from "./markdown-write";
export { blocksToHtml, htmlToBlocks } from "./html";
export { scriptBlocks, previewText, scriptText } from "./stored";
export { readScriptFile, type ScriptFileInput } from "./read-file";
export { photoScriptName } from "./photo-name";
export { ocrLanguage } from "./ocr-language";
export { saveScript, uniquePath, type ScriptStore, type ScriptPathSetting, type ScriptSaveEnv } from "./save";
