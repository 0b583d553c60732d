// The web application's layers. Imports go one way:
//   web/pages (entry) → web/app (shell) → the areas → web/library → web/base → web/i18n → framework/page
// The areas may use each other, but never in a circle. Tests may reach across (a
// test of the ground may use a screen to check it), so they are left out.
const areas = ["speech", "recording", "editing", "cloud", "live"];
const area = `web/(${areas.join("|")})/`;

const layer = (name, from, allowed, comment) => ({
  name,
  severity: "error",
  comment,
  from: { path: from },
  to: { path: "^(web|framework)/", pathNot: `^(${allowed.join("|")})` },
});

module.exports = {
  forbidden: [
    layer("pages-layer", "^web/pages/", ["web/pages/", "web/app/", "web/i18n/", "framework/page/"],
      "The entry pages start the shell and nothing else."),
    layer("shell-layer", "^web/app/", ["web/app/", area, "web/library/", "web/base/", "web/i18n/", "framework/page/"],
      "The shell mounts the areas; nothing imports it but the entry pages."),
    layer("area-layer", `^${area}`, [area, "web/library/", "web/base/", "web/i18n/", "framework/page/"],
      "An area stands on the library and the ground; the shell registers what it needs of an area, never the other way."),
    layer("library-layer", "^web/library/", ["web/library/", "web/base/", "web/i18n/", "framework/page/"],
      "The library is used by the areas; where it needs one of them, the area registers a callback with it."),
    layer("base-layer", "^web/base/", ["web/base/", "web/i18n/", "framework/page/"],
      "The ground knows no area, no library and no shell."),
    layer("i18n-layer", "^web/i18n/", ["web/i18n/", "framework/page/"],
      "Translations stand below everything in the pages."),
    {
      name: "no-area-circles",
      severity: "error",
      comment: "Two areas that import each other, directly or through others, have to be untangled: move the shared part down, or turn the call around.",
      scope: "folder",
      from: { path: `^web/(${areas.join("|")})$` },
      to: { circular: true },
    },
  ],
  options: {
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    exclude: { path: "node_modules|/dist/|\\.test\\.ts$" },
    doNotFollow: { path: "node_modules" },
  },
};
