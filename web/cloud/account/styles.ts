import { css } from "lit";

// The screens' own frame: the Account and Organization screens scroll inside the main window.
export const screenHost = css`
  :host {
    display: block;
    overflow: auto;
    padding: var(--sl-spacing-large);
    box-sizing: border-box;
    height: 100%;
  }
`;

// A screen's title line: the name, then its actions at the right.
export const screenHeader = css`
  header {
    display: flex;
    align-items: center;
    gap: var(--sl-spacing-small);
    margin-bottom: var(--sl-spacing-medium);
  }
  header h1 {
    flex: 1;
    margin: 0;
    font-size: var(--sl-font-size-x-large);
  }
`;

// The look the Account and Organization screens and their parts share.
export const accountStyles = css`
  :host {
    display: block;
  }
  section {
    display: flex;
    flex-direction: column;
    gap: var(--sl-spacing-small);
    margin-bottom: var(--sl-spacing-x-large);
    max-width: 46rem;
  }
  h2,
  h3 {
    margin: 0;
  }
  h2 {
    font-size: var(--sl-font-size-large);
  }
  h3 {
    font-size: var(--sl-font-size-medium);
  }
  p {
    margin: 0;
  }
  .note {
    color: var(--sl-color-neutral-600);
    font-size: var(--sl-font-size-small);
  }
  .row {
    display: flex;
    flex-direction: row;
    align-items: end;
    gap: var(--sl-spacing-small);
    flex-wrap: wrap;
  }
  .row > .grow {
    flex: 1;
    min-width: 10rem;
  }
  .item {
    display: flex;
    align-items: center;
    gap: var(--sl-spacing-small);
    flex-wrap: wrap;
    padding: var(--sl-spacing-x-small) 0;
    border-bottom: 1px solid var(--sl-color-neutral-200);
  }
  .item .name {
    flex: 1;
    min-width: 12rem;
    overflow-wrap: anywhere;
  }
  .success {
    color: var(--sl-color-success-700);
  }
  .error {
    color: var(--sl-color-danger-700);
  }
  form {
    display: flex;
    flex-direction: column;
    gap: var(--sl-spacing-small);
  }
`;
