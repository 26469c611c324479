// A stand-in host bridge for the page tests, put in place before the page's own scripts
// run, as the shell does. It keeps the bridge's contract: every operation answers
// asynchronously and rejects with the error text as a String whose `code` holds the
// shell's code for the failure. Everything it is asked is noted in
// window.__stub, and the test steers it from there: files present, failures, the open
// dialog's answers, the dubbing command's answer and the progress lines.

// Runs inside the page. cfg.namespaces: the namespaces the bridge offers (none: no bridge).
function installStub(cfg) {
  const st = {
    calls: [],
    existing: new Set(),
    allTaken: false,
    forbidDot: true,
    downloads: '/home/kullanici/Downloads',
    writeFail: null,
    writes: [],
    anchors: [],
    toasts: [],
    chooseAnswers: [],
    listenFail: null,
    listeners: new Map(),
    nextId: 1,
    pending: [],
    revealFail: null,
    // Commands answered at once, by name: a value, or a function of the arguments. The others
    // wait in `pending` for the test to answer them.
    // `modeller`: both models installed and the translation key saved, so that a run starts.
    autoAnswers: {
      ceviri: { srt: null },
      kayipsiz: { lossless: true },
      dalga: { rate: 100, levels: [] },
      kareler: { frames: [] },
      modeller: {
        models: [
          { name: 'base', size: 147951465, installed: true, partial: 0 },
          { name: 'small', size: 487601967, installed: true, partial: 0 },
        ],
        keys: { anthropic: true, elevenlabs: false },
      },
    },
    autoAnswered: 0,
  };
  window.__stub = st;

  // The browser form of the save ends in an anchor click; note it instead of downloading.
  HTMLAnchorElement.prototype.click = function () {
    st.anchors.push({ download: this.download, blob: this.href.startsWith('blob:') });
  };

  const note = (op, ...args) => st.calls.push([op, ...args]);
  // A rejection as the real bridge makes it: the text, with the shell's code beside it.
  const failure = (text, code) => Object.assign(new String(text), { code: code || '' });
  const forbidden = (name) => failure('forbidden path: ' + st.downloads + '/' + name, 'not-allowed');
  // Answers come on a later turn, as the shell's do.
  const later = (fn) => new Promise((resolve, reject) => setTimeout(() => {
    try { resolve(fn()); } catch (e) { reject(e); }
  }, 0));

  st.emit = (event, payload) => {
    for (const [id, l] of st.listeners) if (l.event === event) l.handler({ event, id, payload });
  };
  st.answer = (value) => st.pending.shift().resolve(value);
  st.fail = (text, code) => st.pending.shift().reject(failure(text, code));
  st.ops = () => st.calls.map((c) => c[0]);

  const ns = cfg.namespaces || [];
  if (!ns.length) return;
  const bridge = {};
  if (ns.includes('files')) {
    bridge.files = {
      exists(name, options) {
        note('exists', name, options);
        return later(() => {
          if (st.forbidDot && String(name).startsWith('.')) throw forbidden(name);
          return st.allTaken || st.existing.has(name);
        });
      },
      write(name, bytes, options) {
        note('write', name, options);
        const kind = Object.prototype.toString.call(bytes);
        const copy = ArrayBuffer.isView(bytes) ? Array.from(bytes) : null;
        return later(() => {
          if (st.forbidDot && String(name).startsWith('.')) throw forbidden(name);
          if (st.writeFail) throw failure(st.writeFail, 'io');
          st.existing.add(name);
          st.writes.push({ name, options, kind, bytes: copy });
          return null;
        });
      },
    };
  }
  if (ns.includes('dialog')) {
    bridge.dialog = {
      choose(options) {
        note('choose', options);
        const a = st.chooseAnswers.shift() || { value: null };
        return later(() => {
          if ('error' in a) throw failure(a.error, a.code);
          return a.value;
        });
      },
    };
  }
  if (ns.includes('events')) {
    bridge.events = {
      listen(event, handler) {
        note('listen', event);
        return later(() => {
          if (st.listenFail) throw failure(st.listenFail);
          const id = st.nextId++;
          st.listeners.set(id, { event, handler });
          return () => {
            note('unlisten', id);
            st.listeners.delete(id);
            return Promise.resolve();
          };
        });
      },
    };
  }
  if (ns.includes('command')) {
    bridge.command = {
      call(name, args) {
        note('call', name, JSON.parse(JSON.stringify(args)), st.listeners.size);
        if (Object.prototype.hasOwnProperty.call(st.autoAnswers, name)) {
          const a = st.autoAnswers[name];
          // Counted once the answer is out: the caller's next step has run by the time a
          // test sees the count.
          const answered = later(() => (typeof a === 'function' ? a(args) : a));
          answered.then(() => { st.autoAnswered++; }, () => { st.autoAnswered++; });
          return answered;
        }
        return new Promise((resolve, reject) => st.pending.push({ resolve, reject }));
      },
    };
  }
  if (ns.includes('desktop')) {
    bridge.desktop = {
      reveal(path) {
        note('reveal', path);
        return later(() => {
          if (st.revealFail) throw failure(st.revealFail, 'io');
          return null;
        });
      },
    };
  }
  Object.defineProperty(window, 'hostBridge', { value: Object.freeze(bridge), writable: false, configurable: false });
}

export const ALL = ['command', 'events', 'files', 'dialog', 'desktop'];

// Opens the page with the stand-in bridge in place. The page's toasts are noted in
// __stub.toasts and its console errors in the returned list.
export async function openWithBridge(browser, namespaces = ALL) {
  const page = await browser.context.newPage();
  const consoleErrors = [];
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  page.on('pageerror', (err) => browser.pageErrors.push(err));
  await page.addInitScript(installStub, { namespaces });
  await page.goto(`${browser.base}/index.html`);
  await page.waitForFunction(() => typeof S === 'object' && document.readyState === 'complete');
  await page.evaluate(() => {
    const real = window.toast;
    window.toast = (m, ...rest) => { window.__stub.toasts.push(m); real(m, ...rest); };
  });
  return { page, consoleErrors };
}

export const stub = (page) => page.evaluate(() => {
  const st = window.__stub;
  return {
    calls: st.calls, writes: st.writes, anchors: st.anchors, toasts: st.toasts,
    listeners: st.listeners.size, pending: st.pending.length,
  };
});
