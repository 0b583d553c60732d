// Each window's page may call exactly the plugin commands its window is granted.
import { afterEach, describe, expect, it } from "vitest";
import { App, until } from "./driver";

let app: App | undefined;
afterEach(async () => {
  await app?.stop();
  app = undefined;
});

const refusal = (command: string) => `Command ${command} not allowed by ACL`;

describe("grants in the real program", () => {
  it("lets main call its own commands and refuses the prompter the same ones", async () => {
    app = await App.start();
    const a = app;
    await until("main", () => a.invoke<boolean>("plugin:window|is_visible", { label: "main" }));

    // main may title its window and open the prompter window.
    await a.invoke("plugin:window|set_title", { label: "main", title: "Record · Velmora" });
    expect(await a.invoke("plugin:window|title", { label: "main" })).toBe("Record · Velmora");
    await a.invoke("plugin:webview|create_webview_window", {
      options: { label: "prompter", url: "index.html", title: "Prompter", width: 640, height: 480 },
    });
    await expect(a.invoke("plugin:window|set_fullscreen", { label: "main", value: true })).rejects.toThrow(
      refusal("plugin:window|set_fullscreen"),
    );
    // A free app command answers whatever the window.
    expect(typeof (await a.invoke("free_space"))).toBe("number");

    await a.useWindow("prompter");
    for (const command of ["plugin:window|set_title", "plugin:fs|remove", "plugin:shell|spawn", "plugin:webview|create_webview_window", "plugin:sign-in|start"])
      await expect(a.invoke(command, { label: "main" }), command).rejects.toThrow(refusal(command));
    await expect(a.invoke("plugin:window|Set_title", {})).rejects.toThrow(refusal("plugin:window|Set_title"));
    expect(await a.invoke("plugin:app|version")).toBe("0.1.16");
    // The prompter may put itself full screen, and leave it.
    await a.invoke("plugin:window|set_fullscreen", { label: "prompter", value: true });
    await until("full screen", () => a.invoke<boolean>("plugin:window|is_fullscreen", { label: "prompter" }), 3000);
    await a.invoke("plugin:window|set_fullscreen", { label: "prompter", value: false });
  });

  it("refuses the splash every plugin command", async () => {
    app = await App.start({ env: { VELMORA_AUTOMATION_REFUSE: "plugin:window|show" } });
    const a = app;
    await a.useWindow("splash", 1500);
    for (const command of ["plugin:event|listen", "plugin:app|version", "plugin:window|set_focus"])
      await expect(a.invoke(command, { event: "x" })).rejects.toThrow(refusal(command));
  });
});
