// TEST SUPPORT: the take chooser with the settings and take operations it works with, loaded as one page.
import "../take-chooser";
export { hideTakeNames } from "../take-files";
export { appSettings } from "../../../base/settings";
