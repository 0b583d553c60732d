// The prompter, as the frame places it.
import "./prompter/prompter-panel";
