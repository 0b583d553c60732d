import { css } from "lit";

// How the tabs of the Settings dialog lay out their sections.
export const sectionStyles = css`
  section {
    display: flex;
    flex-direction: column;
    gap: var(--sl-spacing-small);
    margin-bottom: var(--sl-spacing-large);
  }
  h3 {
    margin: 0;
    font-size: var(--sl-font-size-medium);
  }
  .note {
    margin: 0;
    color: var(--sl-color-neutral-600);
    font-size: var(--sl-font-size-small);
  }
  .pairs {
    display: grid;
    grid-template-columns: repeat(auto-fit, minmax(16rem, 1fr));
    gap: var(--sl-spacing-small) var(--sl-spacing-medium);
    align-items: start;
  }
  sl-input,
  sl-switch,
  sl-range {
    display: block;
  }
  .problem {
    margin: 0;
    color: var(--sl-color-warning-700);
    font-size: var(--sl-font-size-small);
  }
`;
