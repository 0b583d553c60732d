import { css } from "lit";

// The look both recorders share.
export const recorderStyles = css`
  :host {
    display: flex;
    flex-direction: column;
    gap: var(--sl-spacing-small);
    min-height: 0;
  }
  /* The prompter beside offers Record, Stop and Cancel: one set of buttons on the screen. */
  :host([prompter-shown]) .record,
  :host([prompter-shown]) .stop,
  :host([prompter-shown]) .cancel {
    display: none;
  }
  .preview {
    position: relative;
    background: #000;
    border-radius: var(--sl-border-radius-medium);
    overflow: hidden;
    aspect-ratio: 16 / 9;
    display: flex;
    align-items: center;
    justify-content: center;
    color: #ddd;
  }
  .preview video,
  .preview img {
    width: 100%;
    height: 100%;
    object-fit: contain;
  }
  .preview video.mirrored {
    transform: scaleX(-1);
  }
  .placeholder {
    padding: var(--sl-spacing-large);
    text-align: center;
  }
  .bar {
    display: flex;
    flex-wrap: wrap;
    align-items: center;
    gap: var(--sl-spacing-small);
  }
  .meta {
    color: var(--sl-color-neutral-600);
    font-size: var(--sl-font-size-small);
  }
  .elapsed {
    font-variant-numeric: tabular-nums;
  }
  .error {
    color: var(--sl-color-danger-700);
  }
  .warning {
    color: var(--sl-color-warning-700);
  }
  .status {
    color: var(--sl-color-neutral-700);
  }
  .floating-camera {
    position: absolute;
    width: 24%;
    aspect-ratio: 16 / 9;
    border-radius: var(--sl-border-radius-medium);
    overflow: hidden;
  }
  .floating-camera.top-left {
    top: 8px;
    left: 8px;
  }
  .floating-camera.top-right {
    top: 8px;
    right: 8px;
  }
  .floating-camera.bottom-left {
    bottom: 8px;
    left: 8px;
  }
  .floating-camera.bottom-right {
    bottom: 8px;
    right: 8px;
  }
`;

/** Whole seconds as minutes:seconds. */
export const clock = (seconds: number) => `${Math.floor(seconds / 60)}:${String(Math.floor(seconds % 60)).padStart(2, "0")}`;
