const worker = new Worker(new URL("./worker.mjs", import.meta.url), { type: "module" });
worker.postMessage("start");
