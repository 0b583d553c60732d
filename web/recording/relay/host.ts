// The page's multi-device session: made once, handed to the prompter, ended with the page.
import { cloudOrigin } from "../../base/origin";
import { isLinuxApp } from "../../base/platform";
import { effect } from "../../base/reactive";
import { joinedCamera, type JoinedCameraOffer } from "../../base/recorder-controls";
import { recordingActivity } from "../../base/recording";
import { provideRelayHost, relayStatus } from "../../base/relay-host";
import { toast } from "../../base/notices";
import { t } from "../../i18n/index";
import { cloudRequest } from "../../cloud/request";
import { displayPath } from "../../library/display-path";
import { finalizeRecording } from "../../library/finalize";
import { library } from "../../library/library";
import { libraryStore } from "../../library/library-store";
import { joinPath, parentPath, stemOf } from "../../library/paths";
import { extensionForType } from "../../library/recorder/mime-types";
import type { CameraEntry } from "./camera-receiver";
import { ConnectionLog } from "./connection-log";
import type { IceAnswer } from "./ice-cache";
import { watchJoinedNotices } from "./joined-notices";
import { kindNames, type PeerInfo } from "./messages";
import { RelaySession } from "./relay-session";
import type { TakeSink } from "./take-receiver";

let session: RelaySession | null = null;

/** The page's session, made on first use. */
export function relaySession(): RelaySession {
  if (session) return session;
  const made = new RelaySession({
    log: new ConnectionLog(),
    openRoom: () => cloudRequest<{ room: string; url: string }>("POST", "/v1/relay"),
    joinBase: cloudOrigin(),
    // Pictures through the cloud need media source playback and canvas capture; the Linux
    // program doesn't take them.
    relays:
      !isLinuxApp() &&
      typeof MediaSource === "function" &&
      typeof HTMLCanvasElement === "function" &&
      typeof HTMLCanvasElement.prototype.captureStream === "function",
    // This build's desktop webview has no WebRTC; a browser host has.
    makePeer: typeof RTCPeerConnection === "function" ? (servers) => new RTCPeerConnection({ iceServers: servers }) : undefined,
    ice: (room) => cloudRequest<IceAnswer>("POST", `/v1/relay/${room}/ice`),
    takes: {
      open: openTakeSink,
      onStart: () => toast(t("The camera is sending its own full-quality recording. It will replace this one when it arrives."), "primary"),
      onDone: (transfer) => {
        toast(t("The camera's full-quality recording is in {named}.", [displayPath(transfer.result ?? transfer.path)]), "success");
        void libraryStore.refresh();
      },
      onFailed: (transfer) =>
        toast(
          transfer.why
            ? t("{why} The recording made from its live video is kept.", [t(transfer.why)])
            : t("The camera's recording didn't arrive. The recording made from its live video is kept."),
          "warning",
          Infinity,
        ),
    },
    onPrompterClosed: (who, plural, end) =>
      toast(
        plural
          ? t("{who} are still in this session, waiting for the prompter to open again. The session ends when you end it or close Velmora.", [who])
          : t("{who} is still in this session, waiting for the prompter to open again. The session ends when you end it or close Velmora.", [who]),
        "primary",
        12_000,
        { label: t("End session"), run: end },
      ),
  });
  session = made;
  effect(() => noteRunning(made.view.status !== "off"));
  effect(() => {
    relayStatus.status = made.view.status;
    relayStatus.joined = made.view.peers.length;
  });
  effect(() => made.setRecording(recordingActivity.active));
  effect(() => {
    const offer = joinedOffer(made.view.cameras, made.view.peers);
    const held = joinedCamera.available;
    // The same camera on the same stream stays the same offer, so recorders don't reopen it.
    if (offer && held && offer.id === held.id && offer.stream === held.stream && offer.microphone === held.microphone && offer.kind === held.kind) return;
    joinedCamera.available = offer;
  });
  watchJoinedNotices(made);
  window.addEventListener("pagehide", () => made.end());
  return made;
}

/**
 * A camera's own take, written as it arrives to a hidden work file beside the recording it
 * replaces, then finished like any recording and swapped in its place.
 */
export async function openTakeSink(path: string, type: string): Promise<TakeSink> {
  const lib = library();
  const work = joinPath(parentPath(path), `${stemOf(path)}.camera.finalizing.${extensionForType(type)}`);
  const writer = await lib.openWriter(work);
  let closed = false;
  const close = async () => {
    if (closed) return;
    closed = true;
    await writer.close();
  };
  return {
    write: (bytes) => writer.write(new Blob([bytes as Uint8Array<ArrayBuffer>])),
    finish: async () => {
      await close();
      await finalizeRecording(work, lib);
      return libraryStore.swapIn(path, work);
    },
    abort: async () => {
      await close().catch(() => undefined);
      await lib.remove(work).catch(() => undefined);
    },
  };
}

/** Among the received cameras, newest first, the first connected one with video from a joined camera. */
export function joinedOffer(cameras: readonly CameraEntry[], peers: readonly PeerInfo[]): JoinedCameraOffer | null {
  for (const camera of [...cameras].sort((a, b) => b.since - a.since)) {
    const peer = peers.find((p) => p.id === camera.id && p.role === "camera" && !p.choosing);
    if (!peer || camera.state !== "connected" || camera.stream.getVideoTracks().length === 0) continue;
    return { id: camera.id, stream: camera.stream, kind: peer.kind, name: kindNames[peer.kind], microphone: peer.mic === true && camera.stream.getAudioTracks().length > 0 };
  }
  return null;
}

/** The page's session when one was made, for the recorders to tell which camera they record. */
export const currentRelaySession = (): RelaySession | null => session;

// The prompter may run in its own window, with the session in that window's page: the pages of
// this program tell each other whether one runs, and ask it to end.
const runningKey = "velmora.relaySessionPage";
const pageId = Math.random().toString(36).slice(2);
const pages = typeof BroadcastChannel === "function" ? new BroadcastChannel("velmora.relay-session") : null;
pages?.addEventListener("message", (event: MessageEvent) => {
  if ((event.data as { end?: boolean } | null)?.end) session?.end();
});

function noteRunning(running: boolean): void {
  try {
    if (running) localStorage.setItem(runningKey, pageId);
    else if (localStorage.getItem(runningKey) === pageId) localStorage.removeItem(runningKey);
  } catch {
    // Without storage, only this page knows.
  }
}

/** Ends the session of this page, and of any other page of this program. */
export function endRelaySession(): void {
  session?.end();
  pages?.postMessage({ end: true });
}

/** Whether a session runs in this page or another page of this program. */
export function relaySessionRunning(): boolean {
  if (session !== null && session.view.status !== "off") return true;
  try {
    return localStorage.getItem(runningKey) !== null;
  } catch {
    return false;
  }
}

async function openDialog(): Promise<void> {
  await import("./device-dialog");
  let dialog = document.querySelector("velmora-device-dialog");
  if (!dialog) {
    dialog = document.createElement("velmora-device-dialog");
    document.body.append(dialog);
  }
  dialog.session = relaySession();
  await dialog.show();
}

provideRelayHost({
  publish: (state) => relaySession().publish(state),
  attach: (handlers) => relaySession().attach(handlers),
  openDialog: () => void openDialog(),
});
