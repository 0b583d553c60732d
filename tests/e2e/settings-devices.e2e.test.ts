// The Settings dialog's device and window items in the real program, with WebKit's mock camera and
// microphone and a private sound server: cameras are numbered until their names are asked for,
// the microphones are the sound server's sources, the device reports go through the real save
// dialog to disk, the prompter window's switches act on the X window itself, choosing an engine
// that can't run here makes the open prompter warn, and the microphone chosen is the one recorded.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { App, deepFindScript, output, sleep, until, visibleWindows } from "./driver";
import { click, deep, homeWithScripts, viewState, withSettings } from "./prompter-page";
import { SoundServer } from "./support/sound-server";

const find = deepFindScript;
let app: App;
let sound: SoundServer;

const dialog = `${find} const settings = deepFind("velmora-settings-dialog");`;

/** Opens the dialog on a tab in the main window (showing it again refreshes its panels). */
async function showTab(tab: string): Promise<void> {
  await app.useWindow("main");
  await until("the Settings dialog", () => app.exec<boolean>(`${dialog} return !!settings && !!customElements.get("velmora-settings-dialog");`), 30000);
  await app.exec(`${dialog} settings.show(arguments[0]); return 1;`, tab);
  await until("the tab", () => app.exec<boolean>(`${dialog} return settings.shadowRoot.querySelector("sl-dialog").open && settings.currentTab === arguments[0];`, tab));
}

/** The labels of an option select's options, in order. */
const optionLabels = (cls: string) =>
  app.exec<string[] | null>(
    `${find} const host = deepFind("velmora-option-select." + arguments[0]);
     return host ? Array.from(host.shadowRoot.querySelectorAll("sl-option"), (o) => o.textContent.trim()) : null;`,
    cls,
  );

/** Waits until an option select's labels pass `test`, and answers them. */
const labelsWhen = (what: string, cls: string, test: (labels: string[]) => boolean) =>
  until<string[]>(what, async () => {
    const labels = await optionLabels(cls);
    return labels !== null && test(labels) ? labels : undefined;
  });

async function choose(cls: string, label: string): Promise<void> {
  await app.run(
    `${find}
    const select = deepFind("velmora-option-select." + args[0]).shadowRoot.querySelector("sl-select");
    const at = Array.from(select.querySelectorAll("sl-option"), (o) => o.textContent.trim()).indexOf(args[1]);
    if (at < 0) throw new Error("no option " + args[1]);
    select.value = String(at);
    select.dispatchEvent(new CustomEvent("sl-change"));`,
    cls,
    label,
  );
}

const storedSettings = () => app.exec<Record<string, unknown>>(`return JSON.parse(localStorage.getItem("app.settings") || "{}");`);

const pactl = (...args: string[]) => spawnSync("pactl", args, { env: { ...process.env, ...sound.env }, encoding: "utf8" });

beforeAll(async () => {
  sound = await SoundServer.start();
  // Two more microphones, each with the name a user would see.
  for (const [id, name] of [
    ["studio", "Studio Microphone"],
    ["desk", "Desk Microphone"],
  ]) {
    const loaded = pactl("load-module", "module-null-source", `source_name=${id}`, `description="${name}"`);
    if (loaded.status !== 0) throw new Error(`the source ${id} didn't load: ${loaded.stderr}`);
  }
});
afterAll(() => sound?.stop());

describe("with WebKit's mock camera and microphone", () => {
  beforeAll(async () => {
    app = await App.start({
      home: homeWithScripts({ "Talk.txt": "One two three.\n\nFour five six." }),
      env: { ...sound.env, VELMORA_MOCK_CAPTURE: "1" },
    });
    await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60000);
    // Recording the screen opens no camera or microphone until a recording starts, so the page
    // starts without having opened a device.
    await withSettings(app, { prompterWindow: true, recordSource: "screen" });
  });
  afterAll(async () => app?.stop());

  describe("the Recording tab's devices", () => {
    it("numbers the cameras until their names are asked for, then shows the names", async () => {
      await showTab("recording");
      const numbered = await labelsWhen("the cameras", "camera", (labels) => labels.length > 1);
      // Before any device has been open in the page, the webview lists one camera, unnamed.
      expect(numbered).toEqual(["Default camera", "Camera 1"]);

      await app.exec(`${find} deepFind("sl-button.show-names").click(); return 1;`);
      const named = await labelsWhen("the camera names", "camera", (labels) => !labels.includes("Camera 1"));
      expect(named).toEqual(["Default camera", "Mock video device 1", "Mock video device 2"]);
      expect(await app.exec<boolean>(`${find} return !deepFind("sl-button.show-names");`)).toBe(true);
    });

    it("offers the sound server's microphones by name, monitors left out, and stores the one chosen", async () => {
      const sources = pactl("list", "short", "sources")
        .stdout.split("\n")
        .map((line) => line.split("\t")[1])
        .filter((name): name is string => !!name && !name.endsWith(".monitor"));
      expect(sources).toEqual(expect.arrayContaining(["mic", "studio", "desk"]));

      const labels = await labelsWhen("the microphones", "microphone", (list) => list.includes("Desk Microphone"));
      expect(labels[0]).toBe("Default microphone");
      expect(labels).toContain("Studio Microphone");
      expect(labels).toHaveLength(1 + sources.length);
      expect(labels.some((label) => label.startsWith("Monitor of"))).toBe(false);

      await choose("microphone", "Desk Microphone");
      expect((await storedSettings()).microphoneDevice).toBe("desk");
      await choose("microphone", "Default microphone");
    });
  });

  describe("the device reports", () => {
    const saveDialogs = () => visibleWindows("Save File");

    async function pressSave(): Promise<void> {
      await app.exec(`${find} deepFind("velmora-device-reports").shadowRoot.querySelector("sl-button.save").click(); return 1;`);
      const [win] = await until("the save dialog", async () => {
        const list = await saveDialogs();
        return list.length === 1 && list;
      }, 30000, 100);
      // Keys go to the focused window, as a user's would.
      await output("xdotool", ["windowactivate", "--sync", win!.id]);
    }

    const toasts = () => app.exec<string>(`return Array.from(document.querySelectorAll(".sl-toast-stack sl-alert"), (a) => a.textContent.replace(/\\s+/g, " ").trim()).join(" | ");`);

    it("saves what the mock devices reported through the system's save dialog, as JSON indented by two spaces", async () => {
      // Recording the camera opens its preview, which records what the mock camera reports.
      await showTab("prompter");
      await choose("record-source", "Camera");
      await showTab("recording");
      await until("the reports counted", () =>
        app.exec<boolean>(`${find} const r = deepFind("velmora-device-reports"); r.refresh(); const root = r.shadowRoot;
          return /[1-9]\\d* saved\\./.test(root.textContent) && !root.querySelector("sl-button.save").disabled;`),
      30000, 200);

      // Cancelled: no file, no message.
      await pressSave();
      await output("xdotool", ["key", "Escape"]);
      await until("the dialog to close", async () => (await saveDialogs()).length === 0, 20000, 100);
      await sleep(300);
      expect(await toasts()).toBe("");

      const dest = join(mkdtempSync(join(tmpdir(), "velmora-reports-")), "devices.json");
      await pressSave();
      await output("xdotool", ["key", "ctrl+a"]);
      await output("xdotool", ["type", "--delay", "20", dest]);
      await output("xdotool", ["key", "Return"]);
      await until("the toast", async () => (await toasts()).includes(`Device reports saved to ${dest}`), 30000, 100);
      const text = readFileSync(dest, "utf8");
      const saved = JSON.parse(text) as { kind: string; deviceId: string; label: string }[];
      expect(text).toBe(JSON.stringify(saved, null, 2));
      expect(text).toMatch(/^\[\n  \{\n    "kind": /);
      expect(saved).toContainEqual(expect.objectContaining({ kind: "camera", label: "Mock video device 1" }));
      // Each report saved is one the page holds.
      const stored = await app.exec<{ kind: string; deviceId: string }[]>(`return JSON.parse(localStorage.getItem("velmora.deviceProfiles.v1"));`);
      const keys = new Set(stored.map((r) => `${r.kind}:${r.deviceId}`));
      expect(saved.every((r) => keys.has(`${r.kind}:${r.deviceId}`))).toBe(true);
    });
  });

  describe("the prompter window's switches", () => {
    const prompterWindow = () =>
      until("the prompter window", async () => {
        const list = await visibleWindows("Prompter");
        return list.length === 1 && list[0]!.id;
      }, 30000, 100);
    const above = async (id: string) => (await output("xprop", ["-id", id, "_NET_WM_STATE"])).includes("_NET_WM_STATE_ABOVE");
    const toggle = (cls: string) => app.exec(`${find} deepFind("sl-switch.${cls}").click(); return 1;`);

    it("keeps the window on top or lets it go, as the X window's state shows", async () => {
      const id = await prompterWindow();
      await showTab("prompter");
      await until("the switch", () => app.exec<boolean>(`${find} const s = deepFind("sl-switch.prompter-on-top"); return !!s && s.checked && !s.disabled;`));
      await until("the window above others", () => above(id));

      await toggle("prompter-on-top");
      await until("the window to stop being above", async () => !(await above(id)));
      expect((await storedSettings()).prompterOnTop).toBe(false);

      await toggle("prompter-on-top");
      await until("the window above again", () => above(id));
      expect((await storedSettings()).prompterOnTop).toBe(true);
    });

    it("can't hide the window from screen sharing here, and says why; one display offers no display choice", async () => {
      const hide = await app.exec<{ disabled: boolean; checked: boolean; note: string }>(`${find}
        const s = deepFind("sl-switch.prompter-hidden");
        const note = s.querySelector("velmora-not-here");
        return { disabled: s.disabled, checked: s.checked, note: (note?.shadowRoot ?? note)?.textContent.replace(/\\s+/g, " ").trim() ?? "" };`);
      expect(hide).toEqual({
        disabled: true,
        checked: false,
        note: expect.stringContaining("Hiding the prompter from screen sharing isn't available on Linux: Linux has no way to hide a window from screen sharing."),
      });

      expect(await app.invoke<unknown[]>("plugin:window|available_monitors")).toHaveLength(1);
      expect(await optionLabels("prompter-display")).toBeNull();
    });
  });

  describe("the speech engine", () => {
    it("chosen on the Speech tab, makes the open prompter window warn when it can't follow the voice here", async () => {
      await app.useWindow("prompter", 30000);
      await until("the prompter's script", () => app.run<boolean>(`${deep} return panel()?.wordCount === 6;`), 30000, 100);
      expect((await viewState(app)).alerts).not.toContain("Can't follow your voice.");

      await showTab("speech");
      const engines = await labelsWhen("the engines", "engine", (labels) => labels.length > 1);
      expect(engines).toContain("Whisper (on this device)");
      await choose("engine", "Whisper (on this device)");
      expect((await storedSettings()).speechEngine).toBe("whisper");

      await app.useWindow("prompter");
      // Whisper reports itself available (its model downloads on the first start), so the warning
      // comes from a start that finds no model and no source to fetch one from.
      await click(app, "Start listening");
      const warned = await until("the warning", async () => {
        const state = await viewState(app);
        return state.alerts.includes("Can't follow your voice.") && state;
      }, 30000, 100);
      // No model here and none can be fetched in a test: the start fails with the store's sentence.
      expect(warned.alerts).toContain("Couldn't download the speech model: ");
    });
  });
});

describe("with the sound server's own microphones", () => {
  beforeAll(async () => {
    app = await App.start({ env: sound.env });
    await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60000);
  });
  afterAll(async () => app?.stop());

  /** The sources the program records from now, by name. */
  function recordingFrom(): string[] {
    const names = new Map(pactl("list", "short", "sources").stdout.split("\n").map((line) => line.split("\t").slice(0, 2) as [string, string]));
    return pactl("list", "short", "source-outputs")
      .stdout.split("\n")
      .map((line) => line.split("\t"))
      .filter((cols) => cols.length > 2 && cols[2] !== "-")
      .map((cols) => names.get(cols[1]!) ?? "?");
  }

  it("records from the microphone chosen in Settings, though the webview names it only once one is open", async () => {
    await showTab("recording");
    await labelsWhen("the microphones", "microphone", (list) => list.includes("Desk Microphone"));
    await choose("microphone", "Desk Microphone");
    expect((await storedSettings()).microphoneDevice).toBe("desk");

    // A fresh page knows no device names until it opens one; the Create screen opens the microphone at once.
    await app.exec(`window.__old = true; return 1;`);
    await app.reload();
    await until("the page again", () => app.exec<boolean>(`return !window.__old && document.readyState === "complete";`), 30000, 100);
    await until("the recording from the chosen microphone only", async () => {
      const from = recordingFrom();
      return from.length > 0 && from.every((name) => name === "desk");
    }, 30000, 100);
    const reports = await app.exec<{ kind: string; label: string }[]>(`return JSON.parse(localStorage.getItem("velmora.deviceProfiles.v1") || "[]");`);
    expect(reports.filter((r) => r.kind === "microphone").map((r) => r.label)).toContain("Desk Microphone");
  });
});
