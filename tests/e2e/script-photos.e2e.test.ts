// Text from photos in the real program: pages rendered at test time are read on the device with
// the recogniser's language data served by a real velmora-cloud, downloaded once and then read
// with the service stopped; bad photos and a bad download give their sentences.
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CloudService, cloudBinary } from "../servers/cloud-service";
import { App, root, until } from "./driver";
import { blankPage, renderPage, setExifOrientation, wordsReadRight } from "./photo-pages";
import { answerFileChooser, ScriptPage } from "./script-page";

const paragraphs = {
  first: "Good evening and welcome to the garden show. Tonight we plant tomatoes in the sunny corner of the yard.",
  second: "First we dig a deep hole and mix in some compost, then we water the young plants every morning until",
  continued: "they are strong enough to stand on their own through the summer.",
  third: "Next week we will talk about apples, pears and the long winter ahead.",
  turned: "Thank you for watching and see you again soon.",
};

const work = mkdtempSync(join(tmpdir(), "velmora-photos-"));
const models = join(work, "models");
const at = (name: string) => join(work, name);
const dataFile = (code: string) => join(models, `npm/@tesseract.js-data/${code}@1.0.0/4.0.0_best_int/${code}.traineddata.gz`);
const serveData = (code: string) => {
  mkdirSync(dirname(dataFile(code)), { recursive: true });
  copyFileSync(join(root, `node_modules/@tesseract.js-data/${code}/4.0.0_best_int/${code}.traineddata.gz`), dataFile(code));
};

// The models folder is velmora-cloud's own; a service built without it can't serve the data.
const servesModels = spawnSync(cloudBinary, ["--help"], { encoding: "utf8" }).stdout?.includes("--models") ?? false;

let cloud: CloudService | undefined;
let app: App;
let screen: ScriptPage;

async function startCloud(): Promise<void> {
  cloud = await CloudService.start({ mail: false, args: ["--models", models] });
}

/** Opens the photo dialog, adds each file through the file chooser and reads them. */
async function readPhotos(files: string[]): Promise<void> {
  await screen.add("Text from a photo");
  await screen.untilPhotos("the photo dialog", (s) => s.open);
  for (const [i, file] of files.entries()) {
    await screen.clickAt(`return button(photos().querySelector("sl-dialog"), args[0]);`, i === 0 ? "Choose photos" : "Add photos");
    await answerFileChooser("Text from photos", file);
    await screen.untilPhotos(`page ${i + 1} listed`, (s) => s.pages.length === i + 1);
  }
  await screen.click(files.length > 1 ? `Read ${files.length} pages` : "Read the page", "photos");
}

const newScript = async (name: string) => {
  const library = join(app.home, "data/com.nordquill.velmora/library");
  mkdirSync(join(library, "Scripts"), { recursive: true });
  writeFileSync(join(library, "Scripts", name), "");
  await app.invoke("plugin:event|emit", { event: "bridge:library-changed", payload: { from: "test", payload: null } });
  await screen.pickScript(`Scripts/${name}`);
  // The script read before has changes; they are left unsaved.
  if ((await screen.until("the script or the question", (s) => s.dialog === "Save changes?" || s.title === name.replace(/\.txt$/, ""))).dialog) {
    await screen.click("Don't save", "dialog");
  }
  await screen.until("the empty script", (s) => s.title === name.replace(/\.txt$/, "") && s.text === "");
};

describe.skipIf(!servesModels)("text from photos in the real program", () => {
  beforeAll(async () => {
    renderPage(at("page1.png"), [paragraphs.first, paragraphs.second]);
    renderPage(at("page2.png"), [paragraphs.continued, paragraphs.third], { footer: "- 3 -", turn: 180 });
    // Stored turned a quarter, with the orientation that tells viewers to turn it back.
    renderPage(at("page3.jpg"), [paragraphs.turned], { turn: 270 });
    setExifOrientation(at("page3.jpg"), 6);
    blankPage(at("blank.png"));
    writeFileSync(at("photo.heic"), Buffer.from("not really an image"));
    renderPage(at("damaged.jpg"), [paragraphs.third]);
    setExifOrientation(at("damaged.jpg"), 6, true);
    serveData("eng");
    await startCloud();
    app = await App.start({ env: { VELMORA_TEST_CLOUD: cloud!.origin } });
    screen = new ScriptPage(app);
    await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60000);
    await app.run(`localStorage.setItem("speech.language", "en-US");`);
    await until("the library sidebar", () => screen.run<boolean>(`return !!deep(document, "velmora-library-browser");`), 20000);
  });
  afterAll(async () => {
    await app?.stop();
    await cloud?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  it("reads printed, upside-down and EXIF-turned pages in order, joins the continued paragraph and drops the page number", async () => {
    await newScript("Garden.txt");
    await readPhotos([at("page1.png"), at("page2.png"), at("page3.jpg")]);
    const progress = await screen.untilPhotos("reading under way", (s) => s.progress !== "", 60000);
    expect(progress.progress).toMatch(/^(Downloading the text reader for English \(3\.0 MB, once\)…|Reading page \d of 3…)$/);
    await screen.untilPhotos("the dialog closed", (s) => !s.open, 600000);
    const read = (await screen.run<{ runs: { text: string }[] }[]>(`return screen().blocks;`)).map((block) => block.runs.map((run) => run.text).join(""));
    const expected = [paragraphs.first, `${paragraphs.second} ${paragraphs.continued}`, paragraphs.third, paragraphs.turned];
    expect(read).toHaveLength(expected.length);
    expect(wordsReadRight(expected.join(" "), read.join(" "))).toBeGreaterThanOrEqual(0.98);
    expect(read.join(" ")).not.toMatch(/\b3\b/);
    expect(await app.run<boolean>(`return await new Promise((done) => {
      const open = indexedDB.open("keyval-store");
      open.onsuccess = () => { const get = open.result.transaction("keyval").objectStore("keyval").get("velmora-ocr/1.0.0/eng.traineddata"); get.onsuccess = () => done(get.result instanceof Uint8Array && get.result.length === 2952873); get.onerror = () => done(false); };
      open.onerror = () => done(false);
    });`)).toBe(true);
  });

  it("reads with the service stopped once the data is stored, and gives its sentences for bad photos", async () => {
    await cloud!.stop();
    cloud = undefined;
    await newScript("Offline.txt");
    await readPhotos([at("damaged.jpg")]);
    await screen.untilPhotos("the dialog closed", (s) => !s.open, 600000);
    const read = (await screen.run<{ runs: { text: string }[] }[]>(`return screen().blocks;`)).map((block) => block.runs.map((run) => run.text).join(""));
    expect(wordsReadRight(paragraphs.third, read.join(" "))).toBeGreaterThanOrEqual(0.98);

    await readPhotos([at("photo.heic")]);
    const heic = await screen.untilPhotos("the HEIC sentence", (s) => s.error !== "", 120000);
    expect(heic.error).toBe(`"photo.heic" can't be read here because this device can't open HEIC images. Save it as a JPEG or PNG and try again.`);
    expect(heic.pages).toHaveLength(1);
    await screen.click("Cancel", "photos");
    await screen.untilPhotos("closed", (s) => !s.open);

    await readPhotos([at("blank.png")]);
    const blank = await screen.untilPhotos("the blank page sentence", (s) => s.error !== "", 300000);
    expect(blank.error).toBe("No words could be read in that photo. Try one taken closer, straight on and in good light.");
    await screen.click("Cancel", "photos");
  });

  it("says it can't download without the service, stores no HTML page, and downloads again next time", async () => {
    await cloud?.stop();
    cloud = undefined;
    await app.run(`localStorage.setItem("speech.language", "fr-FR");`);
    await newScript("Jardin.txt");
    await readPhotos([at("page1.png")]);
    const offline = await screen.untilPhotos("the download sentence", (s) => s.error !== "", 120000);
    expect(offline.error).toBe("Couldn't download the text reader. Velmora downloads it once, the first time you read a photo. Connect to the internet and try again.");
    await screen.click("Cancel", "photos");

    // A proxy's page where the data should be: refused, and nothing is kept.
    mkdirSync(dirname(dataFile("fra")), { recursive: true });
    writeFileSync(dataFile("fra"), "<html><body>Sign in to the hotel network</body></html>");
    await startCloud();
    await app.stop();
    app = await App.start({ home: app.home, env: { VELMORA_TEST_CLOUD: cloud!.origin } });
    screen = new ScriptPage(app);
    await until("main", () => app.invoke<boolean>("plugin:window|is_visible", { label: "main" }), 60000);
    await until("the library sidebar", () => screen.run<boolean>(`return !!deep(document, "velmora-library-browser");`), 20000);
    await screen.pickScript("Scripts/Jardin.txt");
    await screen.until("the script", (s) => s.title === "Jardin");
    await readPhotos([at("page1.png")]);
    const html = await screen.untilPhotos("the refusal", (s) => s.error !== "", 120000);
    expect(html.error).toBe("Couldn't download the text reader. Velmora downloads it once, the first time you read a photo. Connect to the internet and try again.");

    // The real data now: downloaded again and read.
    serveData("fra");
    await screen.click("Read the page", "photos");
    await screen.untilPhotos("the dialog closed", (s) => !s.open, 600000);
    const read = (await screen.run<{ runs: { text: string }[] }[]>(`return screen().blocks;`)).map((block) => block.runs.map((run) => run.text).join(""));
    expect(read.length).toBeGreaterThan(0);
  });
});
