import "./app.css";
import "./velmora-root";
import { showWhenDrawn } from "./show-window";

const app = document.getElementById("app");
if (app) {
  app.append(document.createElement("velmora-root"));
  void showWhenDrawn();
}
