// The shell's command channel, injected at document start into the embedded interface.
//
// window.__ZELK_IPC__ (also reachable as window.__TAURI_INTERNALS__, the name page libraries
// written for this kind of shell look for):
//   invoke(cmd, args = {}) -> Promise: resolves with the command's JSON answer, rejects with
//       its error text (a string), or for an error that names its interface text an Error of
//       that text whose `said` is {key, values}. cmd is a native command name or one of the
//       shell's plugin commands "plugin:event|listen", "plugin:event|unlisten",
//       "plugin:deep-link|get_current", "plugin:resources|close",
//       "plugin:window|start_dragging".
//   invokeWithBody(cmd, args, bytes) -> Promise: as invoke, for a command that takes its bulk
//       as raw bytes (the shell's body route): `bytes` (a Uint8Array) is the request's body and
//       `args` (texts and integers; null members left out) go in its address.
//   invokeForBytes(cmd, args, into) -> Promise: as invoke, for a command that answers raw bytes
//       (the body route's GET): resolves with a Uint8Array of its own buffer, or, when `into`
//       (a Uint8Array) is given and the answer fits in it, with a view of its start that the
//       bytes were written into as they came; `args` as above.
//   transformCallback(fn, once = false) -> id: registers fn for the native side; an event
//       listener passes the id as `handler` to "plugin:event|listen", and each event then
//       calls fn({event, id, payload}).
//   unregisterCallback(id).
(function () {
  'use strict';
  if (window.__ZELK_IPC__) return;
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.zelk;
  if (!handler) return;
  var callbacks = new Map();
  var nextId = 1;
  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) { callbacks.delete(id); }
  function runCallback(id, data) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try { entry.fn(data); } catch (e) { setTimeout(function () { throw e; }); }
  }
  // A large answer that is one text without quotes or escapes ({"ok":"<base64>"}, a file's
  // bytes read for an upload): the text itself, a view of the answer, where parsing it would
  // copy megabytes once more. Anything else is parsed.
  var BULK_ANSWER = 65536;
  var OK_TEXT = '{"ok":"';
  function bulkText(answer) {
    if (typeof answer !== 'string' || answer.length < BULK_ANSWER) return null;
    if (answer.lastIndexOf(OK_TEXT, 0) !== 0 || answer.slice(-2) !== '"}') return null;
    var text = answer.slice(OK_TEXT.length, -2);
    if (text.indexOf('"') !== -1 || text.indexOf('\\') !== -1) return null;
    return text;
  }
  function answerOf(answer) {
    var bulk = bulkText(answer);
    if (bulk !== null) return bulk;
    var reply = JSON.parse(answer);
    if (Object.prototype.hasOwnProperty.call(reply, 'error')) {
      // A said error: its text, with the key and values the interface says it in.
      if (reply.text && typeof reply.text === 'object') {
        var said = new Error(String(reply.error));
        said.said = reply.text;
        throw said;
      }
      throw reply.error;
    }
    return reply.ok;
  }
  function failure(e) {
    throw String(e && e.message || e);
  }
  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return handler.postMessage(message).then(answerOf, failure);
  }
  // The page's own fetch as it was when the page began, whatever its scripts do to it later.
  var fetchFirst = window.fetch.bind(window);
  // The body route's address of a call: its arguments (null members left out) in the query.
  function routeOf(cmd, args) {
    var query = [];
    Object.keys(args || {}).forEach(function (key) {
      var value = args[key];
      if (value === null || value === undefined) return;
      query.push(encodeURIComponent(key) + '=' + encodeURIComponent(String(value)));
    });
    return '/native/' + encodeURIComponent(String(cmd)) + '?' + query.join('&');
  }
  // The route takes only calls that name the embedded page as their referrer.
  var ROUTED = { cache: 'no-store', referrerPolicy: 'same-origin' };
  function invokeWithBody(cmd, args, bytes) {
    var withLength = Object.assign({}, args, { length: bytes.length });
    return fetchFirst(routeOf(cmd, withLength), Object.assign({
      method: 'POST',
      headers: { 'Content-Type': 'application/octet-stream' },
      body: bytes,
    }, ROUTED)).then(function (response) { return response.text(); }).then(answerOf, failure);
  }
  // The bytes of `parts` one after the other, in a buffer of their own.
  function joined(parts, length) {
    var out = new Uint8Array(length);
    var at = 0;
    parts.forEach(function (part) { out.set(part, at); at += part.length; });
    return out;
  }
  // An answer's bytes written into `into` piece by piece as they come, where they fit: no buffer
  // of the answer's own is made, so a large read leaves nothing behind for the collector. An
  // answer longer than `into` comes whole in a buffer of its own.
  function bytesInto(body, into) {
    var reader = body.getReader();
    var filled = 0;
    var over = null;
    var overLength = 0;
    function next() {
      return reader.read().then(function (step) {
        if (step.done) return over ? joined([into.subarray(0, filled)].concat(over), filled + overLength) : into.subarray(0, filled);
        var piece = step.value;
        if (!over && filled + piece.length <= into.length) {
          into.set(piece, filled);
          filled += piece.length;
        } else {
          (over = over || []).push(piece);
          overLength += piece.length;
        }
        return next();
      });
    }
    return next();
  }
  function bytesOf(response, into) {
    if (into instanceof Uint8Array && response.body && typeof response.body.getReader === 'function') {
      return bytesInto(response.body, into);
    }
    return response.arrayBuffer().then(function (buffer) { return new Uint8Array(buffer); });
  }
  // The bytes when the route answers them; any other answer is the command's error (or the
  // route's refusal) and rejects as invoke's would.
  function invokeForBytes(cmd, args, into) {
    return fetchFirst(routeOf(cmd, args), Object.assign({ method: 'GET' }, ROUTED)).then(function (response) {
      if (response.headers.get('Content-Type') === 'application/octet-stream') {
        return bytesOf(response, into).then(null, failure);
      }
      return response.text().then(answerOf).then(function () {
        throw 'the body route answered no bytes';
      });
    }, failure);
  }
  var ipc = Object.freeze({
    invoke: invoke,
    invokeWithBody: invokeWithBody,
    invokeForBytes: invokeForBytes,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback,
    metadata: Object.freeze({ currentWindow: { label: 'main' }, currentWebview: { label: 'main' } }),
  });
  // Drag regions (elements the interface marks with data-zelk-drag-region, and everything in
  // them) move the window on a press of the main button, except on controls, where a press
  // is the control's.
  document.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || event.detail > 1) return;
    var target = event.target;
    if (!target || !target.closest || !target.closest('[data-zelk-drag-region]')) return;
    if (target.closest('button, a, input, select, textarea, label, [contenteditable], [role=button]')) return;
    invoke('plugin:window|start_dragging').catch(function () {});
  }, true);
  Object.defineProperty(window, '__ZELK_IPC__', { value: ipc });
  Object.defineProperty(window, '__TAURI_INTERNALS__', { value: ipc });
  Object.defineProperty(window, '__TAURI_EVENT_PLUGIN_INTERNALS__', {
    value: Object.freeze({ unregisterListener: function () {} }),
  });
})();
