// The page's module entry. It lives beside the page so the development server,
// which serves web/pages as its root, can reach it by a plain URL.
import "../app/router";
