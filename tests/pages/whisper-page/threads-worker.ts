// Answers the thread count the whisper runtime sets itself to in a worker of this page.
import { runtimeThreads } from "../../../web/speech/whisper/engine";

void runtimeThreads().then((threads) => self.postMessage({ threads, processors: navigator.hardwareConcurrency }));
