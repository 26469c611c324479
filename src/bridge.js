// The host bridge: injected by the shell before the page's own scripts, in the
// top frame of the window `main` only. Every operation returns a promise that
// resolves with the shell's JSON answer or rejects with its error text.
//
// A rejection is the error text as a String object whose `code` property holds
// the shell's short code for the failure ("source-unknown", "not-allowed", …;
// "" when there is none). It reads as the plain text wherever a text is
// wanted (String(e), e + ''), and a page decides on `e.code`, never on words
// meant for the user.
(function () {
  'use strict';
  if (window.hostBridge || location.protocol !== 'kavrin:') return;

  const ENDPOINT = location.origin + '/__bridge/';
  // Large writes go in pieces: the shell is handed a body only once it holds
  // all of it, so one huge body costs twice its size in memory there.
  const WRITE_CHUNK = 8 * 1024 * 1024;

  function failure(text, code) {
    const e = new String(text);
    e.code = code || '';
    return e;
  }

  async function answer(response) {
    const text = await response.text();
    if (!response.ok) throw failure(text || ('HTTP ' + response.status), response.headers.get('X-Kavrin-Error'));
    return text ? JSON.parse(text) : null;
  }

  const unreachable = (e) => failure(String(e && e.message || e), 'io');

  function invoke(op, args) {
    return fetch(ENDPOINT + 'call', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ op: op, args: args === undefined ? {} : args }),
    }).then(answer, (e) => { throw unreachable(e); });
  }

  function newId() {
    if (window.crypto && crypto.randomUUID) return crypto.randomUUID();
    return Date.now().toString(36) + Math.random().toString(36).slice(2);
  }

  function asBytes(data) {
    if (data instanceof Blob) return data;
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (Array.isArray(data)) return Uint8Array.from(data);
    if (typeof data === 'string') return new TextEncoder().encode(data);
    throw failure('files.write: the bytes must be a byte array', 'invalid-argument');
  }

  async function writeFile(path, data, options) {
    const bytes = asBytes(data);
    const total = bytes instanceof Blob ? bytes.size : bytes.byteLength;
    const id = newId();
    const base = (options && options.base) || '';
    // A Blob body crashes the web process when sent to a custom scheme, so each
    // piece goes as plain bytes; reading a Blob is slow in the web view, so the
    // next piece is read while the current one travels.
    const piece = (offset) => {
      const end = Math.min(offset + WRITE_CHUNK, total);
      return bytes instanceof Blob ? bytes.slice(offset, end).arrayBuffer() : Promise.resolve(bytes.subarray(offset, end));
    };
    let offset = 0;
    let next = piece(0);
    do {
      const body = await next;
      const end = offset + body.byteLength;
      const last = end >= total;
      if (!last) next = piece(end);
      const query = new URLSearchParams({
        id: id, path: String(path), base: base, first: offset === 0 ? '1' : '0', last: last ? '1' : '0',
      });
      let response;
      try {
        response = await fetch(ENDPOINT + 'write?' + query, {
          method: 'POST',
          headers: { 'Content-Type': 'application/octet-stream' },
          body: body,
        });
      } catch (e) {
        // The shell removes the partial file; tell it in case it never saw the error.
        invoke('files.abortWrite', { id: id }).catch(() => {});
        throw unreachable(e);
      }
      await answer(response);
      offset = end;
    } while (offset < total);
    return null;
  }

  // Subscriptions live in the page; the shell delivers every event through
  // dispatch() below, one call per event, in the order it emitted them.
  const listeners = new Map();

  function dispatch(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const [id, handler] of Array.from(forEvent)) {
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function listen(event, handler) {
    return invoke('events.listen', { event: String(event) }).then((reply) => {
      const id = reply.id;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return function unlisten() {
        const forEvent = listeners.get(event);
        if (forEvent) forEvent.delete(id);
        return invoke('events.unlisten', { event: String(event), id: id }).catch(() => {});
      };
    });
  }

  const bridge = {
    command: {
      call: (name, args) => invoke('command.call', { name: String(name), args: args === undefined ? {} : args }),
    },
    events: { listen: listen },
    files: {
      exists: (path, options) => invoke('files.exists', { path: path, base: (options && options.base) || '' }),
      write: writeFile,
    },
    dialog: {
      choose: (options) => invoke('dialog.choose', options || {}),
    },
    desktop: {
      reveal: (path) => invoke('desktop.reveal', { path: path }),
      open: (path) => invoke('desktop.open', { path: path }),
      openLink: (url) => invoke('desktop.openLink', { url: url }),
    },
  };

  Object.defineProperty(window, 'hostBridge', { value: Object.freeze(bridge), writable: false, configurable: false });
  Object.defineProperty(window, '__kavrinDispatch', { value: dispatch, writable: false, configurable: false });

  // Files from outside the page: dragged in from another program (which this
  // web view shows the page as links only) or named on the command line. The
  // shell tells whether a drag over the window carries files, and hands each
  // file over as a description (name, size, lastModified, type and the URL the
  // preview plays it from) that the page loads as it loads a File, without
  // reading its bytes. Both reach the page as events on the document.
  const tellPage = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail: detail }));
  Object.defineProperty(window, '__kavrinDrag', {
    value: (files) => tellPage('kavrin-drag', { files: !!files }), writable: false, configurable: false,
  });
  Object.defineProperty(window, '__kavrinOpen', {
    value: (offer) => tellPage('kavrin-open', offer), writable: false, configurable: false,
  });

  // Links meant for a new window open in the system's browser, not here.
  const OUTSIDE = /^(https?:|mailto:|tel:)/i;
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a) return;
    const newWindow = (a.getAttribute('target') || '') === '_blank' || e.ctrlKey || e.shiftKey;
    if (!newWindow || !OUTSIDE.test(a.href)) return;
    e.preventDefault();
    bridge.desktop.openLink(a.href).catch((err) => console.error(err));
  });
})();
