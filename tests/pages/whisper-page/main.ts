// The whisper worker's page side, reachable from a test: the drivers, the model record and the
// recogniser, as the web app loads them.
import { library } from "../../../web/library/library";
import { WhisperRecognizer } from "../../../web/speech/listen/whisper-recognizer";
import { transcribeRecording } from "../../../web/speech/pipeline/transcripts";
import { threadCount } from "../../../web/speech/whisper/protocol";
import { transcribeInBrowser, whisperLiveSession, workerState } from "../../../web/speech/whisper/drivers";
import { browserWhisperModel, WHISPER_SIZE, whisperModelCached } from "../../../web/speech/whisper/model";

function runtimeThreads(): Promise<{ threads: number; processors: number }> {
  const worker = new Worker(new URL("./threads-worker.ts", import.meta.url), { type: "module" });
  return new Promise((resolve) => {
    worker.onmessage = (event) => {
      worker.terminate();
      resolve(event.data);
    };
  });
}

Object.assign(window, {
  whisper: { transcribeInBrowser, whisperLiveSession, workerState, browserWhisperModel, WHISPER_SIZE, whisperModelCached, WhisperRecognizer, threadCount, transcribeRecording, library, runtimeThreads },
});
