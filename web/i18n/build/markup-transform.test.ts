// @vitest-environment happy-dom
import { html, render } from "lit";
import { afterEach, describe, expect, it } from "vitest";
import { loadLanguage } from "../index";
import { pickMarkup } from "../markup";
import { markupProblem, transformMarkup, type Dictionaries } from "./markup-transform";

const dictionaries: Dictionaries = {
  de: {
    "Drop files <b>here</b> to add them to {folder}.": "Dateien <b>hier</b> ablegen, um sie zu {folder} hinzuzufügen.",
    "<b>{possessive(o.name)}</b> storage is {percent}% full": "Speicher von <b>{possessive(o.name)}</b> ist zu {percent} % voll",
    'Read <a href="{helpUrl}">the guide</a>, {name}.': 'Lies <a href="{helpUrl}">die Anleitung</a>, {name}.',
  },
};

/** Runs transformed source: the module's body with the two imports it adds handed in. */
function evaluate(source: string, scope: Record<string, unknown>): unknown {
  const out = transformMarkup(source, dictionaries, "/markup.ts");
  expect(out).not.toBeNull();
  const body = out!.split("\n").slice(1).join("\n");
  const names = ["__markupHtml", "__pickMarkup", ...Object.keys(scope)];
  return new Function(...names, `return (${body});`)(html, pickMarkup, ...Object.values(scope));
}

async function shown(source: string, scope: Record<string, unknown>, language: string): Promise<string> {
  localStorage.setItem("app.settings", JSON.stringify({ language }));
  await loadLanguage();
  const host = document.createElement("div");
  render(evaluate(source, scope), host);
  return host.innerHTML.replace(/<!--[^>]*-->/g, "");
}

afterEach(() => localStorage.clear());

describe("markup texts", () => {
  it("show the fragment of the page's language, English without an entry", async () => {
    const source = "markup`Drop files <b>here</b> to add them to ${folder}.`";
    expect(await shown(source, { folder: "Takes" }, "de")).toBe("Dateien <b>hier</b> ablegen, um sie zu Takes hinzuzufügen.");
    expect(await shown(source, { folder: "Takes" }, "en")).toBe("Drop files <b>here</b> to add them to Takes.");
    expect(await shown(source, { folder: "Takes" }, "fr")).toBe("Drop files <b>here</b> to add them to Takes.");
  });

  it("bind values as text, never as markup, wherever the translation puts them", async () => {
    const source = "markup`<b>${possessive(o.name)}</b> storage is ${percent}% full`";
    const scope = { possessive: (name: string) => `${name}'s`, o: { name: "<i>Eve</i>" }, percent: 90 };
    expect(await shown(source, scope, "de")).toBe("Speicher von <b>&lt;i&gt;Eve&lt;/i&gt;'s</b> ist zu 90 % voll");
  });

  it("bind attribute values through Lit", async () => {
    const source = 'markup`Read <a href="${helpUrl}">the guide</a>, ${name}.`';
    const text = await shown(source, { helpUrl: 'https://velmora.example/help" onclick="x', name: "Ada" }, "de");
    expect(text).toBe('Lies <a href="https://velmora.example/help&quot; onclick=&quot;x">die Anleitung</a>, Ada.');
  });

  it("evaluate each value once, in source order", () => {
    const calls: string[] = [];
    const next = (name: string) => (calls.push(name), name);
    const source = "markup`Drop files <b>here</b> to add them to ${next('folder')}.`";
    evaluate(source, { next });
    expect(calls).toEqual(["folder"]);
  });

  it("leave source without markup texts alone", () => {
    expect(transformMarkup("const a = html`<b>${x}</b>`; // markup text", dictionaries, "/m.ts")).toBeNull();
  });

  it.each([
    ["a placeholder the key lacks", "Save <b>{name}</b>", "Sichern <b>{other}</b>", /\{other\}/],
    ["different tags", "Save <b>{name}</b>", "Sichern <i>{name}</i>", /markup/],
    ["a template opening", "Save <b>{name}</b>", "Sichern <b>${name}</b>", /backtick/],
  ])("refuse a translation with %s", (_case, key, translation, problem) => {
    expect(markupProblem(key, translation)).toMatch(problem);
    expect(() => transformMarkup(`markup\`${key.replace("{name}", "${name}")}\``, { de: { [key]: translation } }, "/m.ts")).toThrow();
  });
});
