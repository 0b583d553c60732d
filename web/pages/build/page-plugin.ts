import type { OutputBundle, OutputChunk } from "rolldown";
import type { Plugin } from "vite";

const preloadMarker = "<!--velmora:preload-->";
const defaultWebsite = "https://velmora.example";

/** The application's modules: the start module, what it loads at once, and the two roots it picks from. */
export function appFiles(bundle: OutputBundle, startModule: RegExp): { scripts: string[]; styles: string[] } {
  const chunks = Object.values(bundle).filter((item): item is OutputChunk => item.type === "chunk");
  const start = chunks.find((chunk) => chunk.facadeModuleId !== null && startModule.test(chunk.facadeModuleId));
  if (!start) throw new Error("The build has no chunk for the application's start module.");
  const byName = new Map(chunks.map((chunk) => [chunk.fileName, chunk]));
  const scripts = new Set<string>();
  const styles = new Set<string>();
  const visit = (chunk: OutputChunk, followDynamic: boolean) => {
    if (scripts.has(chunk.fileName)) return;
    scripts.add(chunk.fileName);
    for (const css of (chunk as OutputChunk & { viteMetadata?: { importedCss: Set<string> } }).viteMetadata?.importedCss ?? []) {
      styles.add(css);
    }
    for (const name of chunk.imports) {
      const next = byName.get(name);
      if (next) visit(next, false);
    }
    if (followDynamic) {
      for (const name of chunk.dynamicImports) {
        const next = byName.get(name);
        if (next && /-root\./.test(next.facadeModuleId ?? "")) visit(next, false);
      }
    }
  };
  visit(start, true);
  return { scripts: [...scripts], styles: [...styles] };
}

/** The inline script that warms the cache, except on the web-only viewer pages. */
export function preloadScript(scripts: readonly string[], styles: readonly string[]): string {
  const list = (files: readonly string[]) => JSON.stringify(files.map((file) => `/${file}`));
  return `<script>
      (function () {
        if (/^\\/[sjrew]\\//.test(location.pathname)) return;
        function add(rel, href, as) {
          var link = document.createElement("link");
          link.rel = rel;
          link.href = href;
          if (as) link.as = as;
          document.head.appendChild(link);
        }
        ${list(scripts)}.forEach(function (href) { add("modulepreload", href); });
        ${list(styles)}.forEach(function (href) { add("preload", href, "style"); });
      })();
    </script>`;
}

/** Fills the entry page's website address and, in a build, its preload list. */
export function entryPage(website: string = defaultWebsite): Plugin {
  return {
    name: "velmora:entry-page",
    transformIndexHtml: {
      order: "post",
      handler(html, context) {
        let out = html.replaceAll("%VELMORA_WEBSITE%", website);
        if (!out.includes(preloadMarker)) return out;
        if (!context.bundle) return out.replace(preloadMarker, "");
        const { scripts, styles } = appFiles(context.bundle as OutputBundle, /\/web\/app\/start\.ts$/);
        return out.replace(preloadMarker, preloadScript(scripts, styles));
      },
    },
  };
}
