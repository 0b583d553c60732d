import { setBasePath } from "@shoelace-style/shoelace/dist/utilities/base-path.js";
// Light first: its rules also match :root, and the dark class must win over them.
import "@shoelace-style/shoelace/dist/themes/light.css";
import "@shoelace-style/shoelace/dist/themes/dark.css";
import { loadLanguage } from "../i18n/index";
import "./app.css";
import { refuseBackdropClose } from "./page-behaviours";
import { inApp } from "../base/platform";

// The first module of every page: it chooses the language, then what the
// address asks for: a web-only page, a join, or the application.

const code = (min: number, max: number) => `([A-Za-z0-9_-]{${min},${max}})`;
const sharePath = new RegExp(`^/[se]/${code(8, 64)}/?$`);
const reviewPath = new RegExp(`^/r/${code(16, 64)}/?$`);
const watchPath = new RegExp(`^/w/${code(16, 64)}/?$`);
const joinPath = new RegExp(`^/j/${code(16, 64)}/?$`);
const joinQuery = new RegExp(`^\\?join=${code(16, 64)}$`);

/** The host that serves the hosted video library at its root, when the build names one. */
const libraryHost = (import.meta.env["VITE_VELMORA_LIBRARY_HOST"] as string | undefined) ?? "";

const loadStart = () => import("./start");

async function startApp(target: Element, starting = loadStart()): Promise<void> {
  const { start } = await starting;
  await start(target);
}

async function routeInBrowser(target: Element): Promise<void> {
  const path = location.pathname;
  let match: RegExpExecArray | null;
  if ((libraryHost && location.host === libraryHost) || /^\/library(\/|$)/.test(path)) {
    const page = await import("../cloud/hosted-library-page");
    page.start(target, libraryHost && location.host === libraryHost ? "/" : "/library");
  } else if ((match = sharePath.exec(path))) {
    (await import("../cloud/share-viewer-page")).start(target, match[1]!);
  } else if ((match = reviewPath.exec(path))) {
    (await import("../cloud/script-review/review-page")).start(target, match[1]!);
  } else if ((match = watchPath.exec(path))) {
    (await import("../live/watch-page")).start(target, match[1]!);
  } else if (/^\/app-sign-in\/?$/.test(path)) {
    (await import("../cloud/sign-in-return-page")).start(target);
  } else if ((match = joinPath.exec(path))) {
    (await import("../recording/join-page")).start(target, match[1]!, null);
  } else {
    await startApp(target);
  }
}

const backToApp = () => location.replace("/");

async function routeInApp(target: Element): Promise<void> {
  const match = joinQuery.exec(location.search);
  if (match) {
    (await import("../recording/join-page")).start(target, match[1]!, backToApp);
    return;
  }
  // The application's modules load while the native side answers which links the program was
  // opened with; they start only if no join takes the window.
  const starting = loadStart();
  starting.catch(() => {});
  try {
    const links = await import("../base/opened-links");
    const link = await links.openedWith();
    if (link && links.joinsHere(link)) {
      (await import("../recording/join-page")).start(target, link.room, backToApp);
      return;
    }
    if (link) links.holdForApp(link);
  } catch (error) {
    console.warn("Couldn't read the links the app was opened with.", error);
  }
  await startApp(target, starting);
}

refuseBackdropClose();
setBasePath("/shoelace");
void loadLanguage()
  .catch(() => {})
  .then(() => {
    const target = document.getElementById("app");
    if (!target) return;
    return inApp() ? routeInApp(target) : routeInBrowser(target);
  })
  .catch((error: unknown) => console.error("The page didn't start.", error));
