// Run in every page before its own scripts. A click that would open an http, https, mailto or tel
// link in a new browsing context (target="_blank" or another new target, Ctrl, Shift or Meta
// held, or the middle button) opens it with the desktop's handler instead. Plain script, safe to
// run twice.
(function () {
  "use strict";

  if (Object.prototype.hasOwnProperty.call(window, "__VELMORA_OPENER_LINKS__")) return;
  Object.defineProperty(window, "__VELMORA_OPENER_LINKS__", { value: true });

  var schemes = { "http:": true, "https:": true, "mailto:": true, "tel:": true };
  var sameContext = { "": true, _self: true, _parent: true, _top: true };

  // The link clicked, also inside shadow roots.
  function linkOf(event) {
    var path = typeof event.composedPath === "function" ? event.composedPath() : [];
    if (!path.length) for (var n = event.target; n; n = n.parentNode) path.push(n);
    for (var i = 0; i < path.length; i++) {
      var el = path[i];
      if (el && el.nodeType === 1 && (el.localName === "a" || el.localName === "area") &&
          el.hasAttribute("href"))
        return el;
    }
    return null;
  }

  function urlOf(link) {
    var href = link.href;
    if (href && typeof href === "object") href = href.baseVal; // an SVG link
    try {
      return new URL(href, document.baseURI);
    } catch (e) {
      return null;
    }
  }

  function onClick(event) {
    if (event.defaultPrevented) return; // the page handles this click itself
    var middle = event.button === 1;
    if (event.type === "click" ? event.button !== 0 : !middle) return;
    var link = linkOf(event);
    if (!link) return;
    var target = (link.getAttribute("target") || "").toLowerCase();
    var newContext = !sameContext[target] || event.ctrlKey || event.shiftKey || event.metaKey || middle;
    if (!newContext) return;
    var url = urlOf(link);
    if (!url || !schemes[url.protocol]) return;
    event.preventDefault();
    var ipc = window.__VELMORA_IPC__;
    if (!ipc) return;
    ipc.invoke("plugin:opener|open_url", { url: url.href }).catch(function (error) {
      console.error("Couldn't open " + url.href + ":", error);
    });
  }

  window.addEventListener("click", onClick);
  window.addEventListener("auxclick", onClick);
})();
