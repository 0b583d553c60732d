import { css } from "lit";

export const browserStyles = css`
  :host {
    display: block;
    font-size: var(--sl-font-size-small);
    user-select: none;
  }
  .browser.is-dragging {
    cursor: grabbing;
  }
  .toolbar,
  .selection-bar {
    display: flex;
    align-items: center;
    gap: 0.5rem;
    padding: 0.25rem 0.5rem;
  }
  .selection-bar span {
    flex: 1;
  }
  .row {
    display: flex;
    align-items: center;
    gap: 0.3rem;
    min-height: 1.9rem;
    padding-right: 0.25rem;
    border-radius: var(--sl-border-radius-medium);
  }
  .row:hover {
    background: var(--sl-color-neutral-100);
  }
  .row.selected {
    background: var(--sl-color-primary-100);
  }
  .row.drop-target {
    outline: 2px solid var(--sl-color-primary-500);
    background: var(--sl-color-primary-50);
  }
  .row.dragging {
    opacity: 0.5;
  }
  .row .sync-mark {
    flex: none;
    color: var(--sl-color-neutral-500);
  }
  .row .sync-words {
    flex: none;
    max-width: 45%;
    font-size: var(--sl-font-size-x-small);
    color: var(--sl-color-neutral-600);
  }
  .row .name {
    flex: 1;
    overflow: hidden;
    text-overflow: ellipsis;
    white-space: nowrap;
    cursor: pointer;
  }
  /* A long file name wraps onto a second line rather than losing its end, where "(edited)", a
     number or the time tells one take from the next. */
  .row.item .name {
    white-space: normal;
    overflow-wrap: anywhere;
    display: -webkit-box;
    -webkit-box-orient: vertical;
    -webkit-line-clamp: 2;
    line-height: 1.3;
  }
  .header {
    margin-top: 0.5rem;
  }
  .header .title {
    flex: 1;
    font-weight: var(--sl-font-weight-semibold);
  }
  .item sl-icon-button[name="three-dots"],
  .folder sl-icon-button[name="three-dots"] {
    opacity: 0.6;
  }
  .empty,
  .note,
  .hint,
  .meta {
    color: var(--sl-color-neutral-500);
  }
  .empty,
  .note,
  .hint {
    padding: 0.25rem 0.5rem 0.25rem 2.2rem;
  }
  .trash-item {
    padding-left: 1.5rem;
  }
  .trash-text {
    flex: 1;
    display: flex;
    flex-direction: column;
    overflow: hidden;
  }
  .danger {
    color: var(--sl-color-danger-700);
    padding: 0.25rem 0.5rem;
  }
  .menu-backdrop {
    position: fixed;
    inset: 0;
    z-index: 900;
  }
  .popup-menu {
    position: fixed;
    z-index: 901;
    min-width: 14rem;
    max-height: 70vh;
    overflow: auto;
  }
  sl-menu-item.indented::part(label) {
    padding-left: 0.75rem;
  }
`;
