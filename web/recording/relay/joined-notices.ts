// What the main page says about joined cameras outside any recording: one arrived (and whether
// recordings will use it), one left, one that can't be used on this device, and one whose
// picture hasn't come when a recording starts without it.
import { toast } from "../../base/notices";
import { effect, watch } from "../../base/reactive";
import { recordingActivity } from "../../base/recording";
import { chosenJoinedCamera, joinedCamera, type JoinedCameraOffer } from "../../base/recorder-controls";
import { t } from "../../i18n/index";
import { kindNames } from "./messages";
import type { RelaySession } from "./relay-session";

export function watchJoinedNotices(session: RelaySession): () => void {
  const stops: (() => void)[] = [];
  let last: JoinedCameraOffer | null = null;
  stops.push(
    watch(
      () => joinedCamera.available,
      (offer) => {
        if (offer && offer.id !== last?.id) {
          const name = t(offer.name);
          const withMic = offer.microphone;
          const text = !joinedCamera.useJoined
            ? t("The {name}'s camera is connected. To record with it, choose it beside the recorder.", [name])
            : recordingActivity.active
              ? withMic
                ? t("The {name}'s camera is connected. The next recording will use its camera and microphone.", [name])
                : t("The {name}'s camera is connected. The next recording will use it.", [name])
              : withMic
                ? t("The {name}'s camera is connected. Recordings will use its camera and microphone.", [name])
                : t("The {name}'s camera is connected. Recordings will use it.", [name]);
          toast(text, "success");
        } else if (!offer && last && !session.view.peers.some((p) => p.id === last!.id && p.role === "camera")) {
          toast(t("The {kind} is no longer the camera, so recordings use this device's own camera again.", [t(kindNames[last.kind])]), "primary");
        }
        last = offer;
      },
    ),
  );
  // A camera joining a device that can't take its picture.
  const warned = new Set<string>();
  stops.push(
    effect(() => {
      if (session.takesCameras || session.view.status !== "on") return;
      for (const peer of session.view.peers) {
        if (peer.role !== "camera" || peer.choosing || warned.has(peer.id)) continue;
        warned.add(peer.id);
        toast(
          t("A {kind} joined as the camera, but this device can't use another device's camera, so recordings here use this device's own camera.", [t(kindNames[peer.kind])]),
          "warning",
          Infinity,
        );
      }
    }),
  );
  // A recording that starts without a joined camera whose picture hasn't come.
  let timer: ReturnType<typeof setTimeout> | null = null;
  stops.push(
    watch(
      () => recordingActivity.active,
      (active) => {
        if (timer) clearTimeout(timer);
        timer = null;
        if (!active || chosenJoinedCamera() || !session.takesCameras) return;
        timer = setTimeout(() => {
          timer = null;
          for (const peer of session.view.peers) {
            if (peer.role !== "camera" || peer.choosing) continue;
            const camera = session.view.cameras.find((c) => c.id === peer.id);
            if (camera?.state === "connected" && camera.stream.getVideoTracks().length > 0) continue;
            const kindName = t(kindNames[peer.kind]);
            toast(
              camera?.state === "failed"
                ? t("The {kindName} joined as the camera, but its network is blocking the video, so this recording doesn't use it. Try putting both devices on the same Wi-Fi.", [kindName])
                : t("The {kindName} joined as the camera, but its video hasn't arrived yet, so this recording doesn't use it.", [kindName]),
              "warning",
              10_000,
            );
          }
        }, 1000);
      },
    ),
  );
  return () => {
    for (const stop of stops) stop();
    if (timer) clearTimeout(timer);
  };
}
