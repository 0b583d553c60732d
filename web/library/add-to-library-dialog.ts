// The add chooser lives with the import; the main page mounts it by this name.
import "./import/add-to-library-dialog";
