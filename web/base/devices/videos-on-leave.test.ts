// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { releaseVideosOnLeave, showLive } from "./videos-on-leave";

const stream = () => new MediaStream();

describe("videos let go of their streams when the page goes", () => {
  let stop: (() => void) | undefined;
  afterEach(() => {
    stop?.();
    document.body.replaceChildren();
  });

  it("lets go of the page's videos, those inside components and those drawn from off the page, and only when the page goes", () => {
    stop = releaseVideosOnLeave();
    const inPage = document.createElement("video");
    inPage.srcObject = stream();
    const host = document.createElement("div");
    const inComponent = document.createElement("video");
    inComponent.srcObject = stream();
    host.attachShadow({ mode: "open" }).append(inComponent);
    const offPage = document.createElement("video");
    showLive(offPage, stream());
    document.body.append(inPage, host);

    window.dispatchEvent(new Event("resize"));
    expect([inPage, inComponent, offPage].map((video) => video.srcObject !== null)).toEqual([true, true, true]);

    window.dispatchEvent(new Event("pagehide"));
    expect([inPage, inComponent, offPage].map((video) => video.srcObject)).toEqual([null, null, null]);
  });

  it("keeps a stream a video was given after it let go of another", () => {
    stop = releaseVideosOnLeave();
    const video = document.createElement("video");
    showLive(video, stream());
    showLive(video, null);
    const later = stream();
    video.srcObject = later;
    // Off the page and no longer listed: the page going doesn't reach it.
    window.dispatchEvent(new Event("pagehide"));
    expect(video.srcObject).toBe(later);
  });
});
