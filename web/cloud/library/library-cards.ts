import { css, html } from "lit";
import type { LibraryItem } from "./library-api";
import { agoText, durationText, viewsText } from "./library-format";
import { libraryRouter, type LibraryRoute } from "./library-router";

// What every Library page shows the same way: a link to another page of the Library, a grid of
// video cards that open each one's watch page, and lists of rows.

export const cardStyles = css`
  .grid {
    display: grid;
    grid-template-columns: repeat(auto-fill, minmax(16rem, 1fr));
    gap: var(--sl-spacing-medium);
    margin-bottom: var(--sl-spacing-large);
  }
  .card {
    display: flex;
    flex-direction: column;
    gap: var(--sl-spacing-2x-small);
    padding: var(--sl-spacing-small);
    border: 1px solid var(--sl-color-neutral-200);
    border-radius: var(--sl-border-radius-medium);
    color: inherit;
    text-decoration: none;
  }
`;

/** A list of rows, each a name with what can be done with it. */
export const rowListStyles = css`
  ul {
    list-style: none;
    padding: 0;
    margin: 0;
  }
  li {
    display: flex;
    flex-wrap: wrap;
    align-items: center;
    gap: var(--sl-spacing-small);
    padding: var(--sl-spacing-small) 0;
    border-bottom: 1px solid var(--sl-color-neutral-200);
  }
`;

/** A link to a Library page: plain left clicks stay in the Library's own navigation. */
export function libraryLink(route: LibraryRoute, body: unknown) {
  return html`<a href=${libraryRouter.href(route)} @click=${(e: MouseEvent) => libraryRouter.follow(e, route)}>${body}</a>`;
}

export function itemCard(org: string, item: LibraryItem) {
  const route: LibraryRoute = { page: "watch", org, id: item.id };
  return html`<a class="card" href=${libraryRouter.href(route)} @click=${(e: MouseEvent) => libraryRouter.follow(e, route)}>
    <strong>${item.title}</strong>
    <span class="note">${item.creator.name} · ${viewsText(item.views)} · ${agoText(item.publishedAt)}${item.duration ? ` · ${durationText(item.duration)}` : ""}</span>
  </a>`;
}

export function itemCards(org: string, items: readonly LibraryItem[]) {
  return html`<div class="grid">${items.map((i) => itemCard(org, i))}</div>`;
}
