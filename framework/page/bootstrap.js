// Injected by the native side into every page, after
// `window.__VELMORA_IPC_LABEL__ = "<webview label>";` (and the run's IPC key) and
// before the page's own scripts. Plain script: no imports, no exports, safe to run twice.
(function () {
  "use strict";

  if (Object.prototype.hasOwnProperty.call(window, "__VELMORA_IPC__")) return;

  var label = typeof window.__VELMORA_IPC_LABEL__ === "string" ? window.__VELMORA_IPC_LABEL__ : "";

  // The native side reads a request's body only when it carries this run's key, which only this
  // closure holds: the page's own scripts never see it. Everything the key travels through is
  // taken now, before any page script could replace it, so that no later script can catch the
  // key on its way out nor make this code send a body the native side can't read safely (a Blob).
  var ipcKey = typeof window.__VELMORA_IPC_KEY__ === "string" ? window.__VELMORA_IPC_KEY__ : "";
  delete window.__VELMORA_IPC_KEY__;
  var originalFetch = fetch;
  var apply = Reflect.apply;
  var isView = ArrayBuffer.isView;
  var keysOf = Object.keys;
  var createRecord = Object.create;
  var toJson = JSON.stringify;
  var arrayBufferLength = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get;
  var typedArrayLength = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), "byteLength").get;
  var dataViewLength = Object.getOwnPropertyDescriptor(DataView.prototype, "byteLength").get;
  // The native side takes no larger body; one this large would only tie up both processes
  // while it is copied across. Larger files go in slices.
  var maxBodyBytes = 512 * 1024 * 1024;

  // id -> { fn, once }
  var callbacks = new Map();
  var nextCallbackId = 1;
  // event name -> Map(listener id -> fn); a Map keeps registration order.
  var listeners = new Map();
  var nextListenerId = 1;

  function messageOf(error) {
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  // Real bytes only, by the engine's own checks: a Blob or any object dressed up as bytes is not.
  function isBytes(value) {
    if (isView(value)) return true;
    try {
      apply(arrayBufferLength, value, []);
      return true;
    } catch (notABuffer) {
      return false;
    }
  }

  function report(what, error) {
    console.error("Velmora IPC: " + what + " failed:", error);
  }

  function byteLengthOf(bytes) {
    var getters = [typedArrayLength, dataViewLength, arrayBufferLength];
    for (var i = 0; i < getters.length; i++) {
      try {
        return apply(getters[i], bytes, []);
      } catch (notThisKind) {
        // try the next kind
      }
    }
    return 0;
  }

  async function invoke(cmd, args, headers) {
    // Records without a prototype: reading them calls nothing a page script could have added.
    var requestHeaders = createRecord(null);
    var body;
    if (isBytes(args)) {
      if (byteLengthOf(args) > maxBodyBytes) throw "The command's body is larger than 512 MiB.";
      requestHeaders["Content-Type"] = "application/octet-stream";
      body = args;
    } else {
      requestHeaders["Content-Type"] = "application/json";
      body = toJson(args == null ? {} : args);
      if (typeof body !== "string") body = "{}";
    }
    if (headers) {
      var names = keysOf(headers);
      for (var i = 0; i < names.length; i++) requestHeaders[names[i]] = String(headers[names[i]]);
    }
    if (ipcKey !== "") requestHeaders["X-Ipc-Key"] = ipcKey;
    var init = createRecord(null);
    init.method = "POST";
    init.body = body;
    init.headers = requestHeaders;

    var response;
    var text;
    var isJson;
    try {
      response = await apply(originalFetch, window, ["ipc://localhost/" + encodeURIComponent(cmd), init]);
      isJson = (response.headers.get("Content-Type") || "").toLowerCase().startsWith("application/json");
      if (response.status === 200 && !isJson) return await response.arrayBuffer();
      text = await response.text();
    } catch (error) {
      throw messageOf(error);
    }

    if (response.status === 200) {
      if (text === "") return null;
      try {
        return JSON.parse(text);
      } catch (error) {
        throw messageOf(error);
      }
    }

    // A failed command answers with its error: a message text or a record.
    if (isJson) {
      var parsed;
      var parsedOk = false;
      try {
        parsed = JSON.parse(text);
        parsedOk = true;
      } catch (ignored) {
        // Not JSON after all: fall back to the text.
      }
      if (parsedOk) throw parsed;
    }
    if (text === "") throw cmd + " failed with status " + response.status;
    throw text;
  }

  function transformCallback(fn, once) {
    var id = nextCallbackId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function addListener(event, fn) {
    var id = nextListenerId++;
    var forEvent = listeners.get(event);
    if (!forEvent) {
      forEvent = new Map();
      listeners.set(event, forEvent);
    }
    forEvent.set(id, fn);
    return id;
  }

  function removeListener(event, id) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    forEvent.delete(id);
    if (forEvent.size === 0) listeners.delete(event);
  }

  function deliverToChannel(message) {
    var entry = callbacks.get(message.id);
    if (!entry) return;
    if (entry.once) callbacks.delete(message.id);
    try {
      entry.fn(message.m);
    } catch (error) {
      report("channel " + message.id, error);
    }
  }

  function deliverEvent(message) {
    var forEvent = listeners.get(message.event);
    if (!forEvent) return;
    // Listeners added while this event is delivered wait for the next one;
    // listeners removed meanwhile are skipped.
    var ids = Array.from(forEvent.keys());
    var data = { event: message.event, payload: message.payload };
    for (var i = 0; i < ids.length; i++) {
      var fn = forEvent.get(ids[i]);
      if (!fn) continue;
      try {
        fn(data);
      } catch (error) {
        report("listener of " + message.event, error);
      }
    }
  }

  function deliver(batch) {
    if (!Array.isArray(batch)) return;
    for (var i = 0; i < batch.length; i++) {
      var message = batch[i];
      if (!message || typeof message !== "object") continue;
      if (message.t === "c") deliverToChannel(message);
      else if (message.t === "e") deliverEvent(message);
    }
  }

  Object.defineProperty(window, "__VELMORA_IPC__", {
    value: Object.freeze({
      label: label,
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      deliver: deliver,
      addListener: addListener,
      removeListener: removeListener,
    }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
