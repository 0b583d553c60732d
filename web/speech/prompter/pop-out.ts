import { LitElement, css, html } from "lit";
import { customElement, property } from "lit/decorators.js";
import { t } from "../../i18n/index";
import type { ScriptWordModel } from "../follow/words";
import "./script-view";
import type { PrompterFont, ReadingStrip } from "./settings";

// The prompter alone in a window of the browser's own: Document
// Picture-in-Picture where it exists (it stays on top), else a pop-up.

export interface PopOutValues {
  script: ScriptWordModel;
  position: number;
  textScale: number;
  font: PrompterFont;
  mirror: boolean;
  readingStrip: ReadingStrip;
  stripDim: number;
  stripShade: number;
  linesAbove: number;
  lineLength: number | null;
  glide: boolean;
  label: string;
  note: string;
}

/** The script view in a black window, with the status line at the bottom. */
@customElement("velmora-pop-out-view")
export class PopOutView extends LitElement {
  static override styles = css`
    :host {
      display: flex;
      flex-direction: column;
      height: 100%;
      background: #000;
      color: #fff;
    }
    velmora-script-view {
      flex: 1;
    }
    .note {
      min-height: 1.4em;
      padding: 0.2rem 0.75rem;
      color: #aaa;
      font-size: 0.8rem;
      white-space: nowrap;
      overflow: hidden;
      text-overflow: ellipsis;
    }
    .note.shown {
      background: linear-gradient(transparent, rgba(0, 0, 0, 0.85));
    }
  `;

  @property({ attribute: false }) values: PopOutValues | null = null;

  override render() {
    const v = this.values;
    if (!v) return html``;
    return html`<velmora-script-view
        .script=${v.script}
        .position=${v.position}
        .textScale=${v.textScale}
        .font=${v.font}
        .mirror=${v.mirror}
        .readingStrip=${v.readingStrip}
        .stripDim=${v.stripDim}
        .stripShade=${v.stripShade}
        .linesAbove=${v.linesAbove}
        .lineLength=${v.lineLength}
        .glide=${v.glide}
        .label=${v.label}
      ></velmora-script-view>
      <div class="note ${v.note ? "shown" : ""}">${v.note}</div>`;
  }
}

export interface PopOut {
  update(values: PopOutValues): void;
  close(): void;
}

interface PictureInPicture {
  requestWindow(options: { width: number; height: number }): Promise<Window>;
}

function popOutSize() {
  const s = window.screen as Screen & { availLeft?: number; availTop?: number };
  const width = Math.round(Math.min(1100, s.availWidth * 0.7));
  const height = Math.round(Math.min(520, s.availHeight * 0.45));
  const left = Math.round((s.availLeft ?? 0) + (s.availWidth - width) / 2);
  const top = Math.round((s.availTop ?? 0) + 40);
  return { width, height, left, top };
}

function prepare(target: Window, title: string): void {
  const doc = target.document;
  doc.head.replaceChildren();
  doc.body.replaceChildren();
  doc.title = title;
  const base = doc.createElement("base");
  base.href = document.baseURI;
  doc.head.append(base);
  for (const sheet of Array.from(document.styleSheets)) {
    if (sheet.href) {
      const link = doc.createElement("link");
      link.rel = "stylesheet";
      link.href = sheet.href;
      doc.head.append(link);
      continue;
    }
    try {
      const style = doc.createElement("style");
      style.textContent = Array.from(sheet.cssRules, (rule) => rule.cssText).join("\n");
      doc.head.append(style);
    } catch {
      // A sheet that can't be read is left out.
    }
  }
  doc.documentElement.className = document.documentElement.className;
  doc.documentElement.style.colorScheme = document.documentElement.style.colorScheme;
  Object.assign(doc.body.style, { margin: "0", background: "#000", height: "100vh", overflow: "hidden" });
  doc.documentElement.style.height = "100%";
}

/** Opens the pop-out window with the view in it; rejects when the browser refuses the window. */
export async function openPopOut(
  title: string,
  hooks: { onKey: (event: KeyboardEvent, body: Element | null) => void; onClosed: () => void },
): Promise<PopOut> {
  const { width, height, left, top } = popOutSize();
  const pip = (window as unknown as { documentPictureInPicture?: PictureInPicture }).documentPictureInPicture;
  let target: Window | null = null;
  if (pip) target = await pip.requestWindow({ width, height }).catch(() => null);
  else target = window.open("", "velmora-prompter", `popup,width=${width},height=${height},left=${left},top=${top}`);
  if (!target) throw new Error(t("The browser blocked the prompter's window. Allow pop-ups for this site, then try again."));
  prepare(target, title);
  const view = target.document.createElement("velmora-pop-out-view") as PopOutView;
  target.document.body.append(view);
  const onKey = (event: KeyboardEvent) => hooks.onKey(event, target!.document.body);
  target.document.addEventListener("keydown", onKey);

  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    clearInterval(check);
    target!.removeEventListener("pagehide", finish);
    target!.document.removeEventListener("keydown", onKey);
    view.remove();
    hooks.onClosed();
  };
  const check = setInterval(() => target!.closed && finish(), 500);
  target.addEventListener("pagehide", finish);
  return {
    update(values) {
      view.values = values;
    },
    close() {
      finish();
      target!.close();
    },
  };
}
