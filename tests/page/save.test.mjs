// Merge-and-save: real recordings checked with ffprobe, the button and progress states,
// the file-name rule, and every way a run can fail ending through finish().
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ffprobe, mediaPath, videoSpan } from '../fixtures/page_media.mjs';
import { dropFiles, pickVideo, startBrowser } from './harness.mjs';

let browser;
let outDir;
before(async () => {
  browser = await startBrowser();
  outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavrin-saved-'));
});
after(async () => {
  await browser.close();
  fs.rmSync(outDir, { recursive: true, force: true });
});

const near = (a, b, tol, msg) => assert.ok(Math.abs(a - b) <= tol, `${msg || ''} ${a} vs ${b}`);

// Records what a run shows: toasts, button texts, progress labels, and the recorder's state at each seek.
async function watchRun(page) {
  await page.evaluate(() => {
    const w = { toasts: [], buttons: [], progress: [], seekStates: [], saved: [], recs: [] };
    window.__w = w;
    const realToast = window.toast;
    window.toast = (m, ...rest) => { w.toasts.push(m); realToast(m, ...rest); };
    new MutationObserver(() => w.buttons.push($('saveBtn').textContent))
      .observe($('saveBtn'), { childList: true, characterData: true, subtree: true });
    new MutationObserver(() => w.progress.push($('saveProgressLabel').textContent))
      .observe($('saveProgressLabel'), { childList: true, characterData: true, subtree: true });
    v.addEventListener('seeking', () => {
      const r = w.recs[w.recs.length - 1];
      w.seekStates.push(r ? r.rec.state : 'none');
    });
  });
}

// Keeps the real recorder but notes every construction and its options.
async function noteRecorders(page) {
  await page.evaluate(() => {
    const Real = window.MediaRecorder;
    window.MediaRecorder = class extends Real {
      constructor(stream, opts) {
        super(stream, opts);
        window.__w.recs.push({ rec: this, opts: { ...opts }, canvas: [stream.getVideoTracks()[0].getSettings()] });
      }
    };
  });
}

// A stand-in recorder for the failure paths. behaviour: { types, startThrows, neverStart,
// errorInsteadOfStart, errorAfterStart, neverStop, pieces: [byte counts] }.
async function fakeRecorder(page, behaviour) {
  await page.evaluate((b) => {
    class FakeRecorder extends EventTarget {
      constructor(stream, opts) {
        super();
        this.state = 'inactive';
        this.opts = { ...opts };
        window.__w.recs.push({ rec: this, opts: this.opts });
      }
      static isTypeSupported(t) { return b.types ? b.types.includes(t) : true; }
      fire(type, extra) {
        const ev = new Event(type);
        Object.assign(ev, extra || {});
        this.dispatchEvent(ev);
        const h = this['on' + type];
        if (h) h.call(this, ev);
      }
      start() {
        if (b.startThrows) throw new Error(b.startThrows);
        if (b.neverStart) return;
        // A failed start is told by an error event carrying a DOMException without a message.
        if (b.errorInsteadOfStart) { setTimeout(() => this.fire('error', { error: new DOMException('', 'UnknownError') }), 0); return; }
        this.state = 'recording';
        setTimeout(() => this.fire('start'), 0);
        if (b.errorAfterStart) setTimeout(() => this.fire('error', { error: b.errorAfterStart === true ? undefined : new Error(b.errorAfterStart) }), 100);
      }
      pause() { this.state = 'paused'; }
      resume() { this.state = 'recording'; }
      stop() {
        this.state = 'inactive';
        if (b.neverStop) return;
        setTimeout(() => {
          for (const n of b.pieces || []) this.fire('dataavailable', { data: new Blob([new Uint8Array(n)]) });
          this.fire('stop');
        }, 0);
      }
    }
    window.MediaRecorder = FakeRecorder;
  }, behaviour);
}

async function spyDlBlob(page) {
  await page.evaluate(() => {
    window.dlBlob = (blob, name) => { window.__w.saved.push({ size: blob.size, type: blob.type, name }); };
  });
}

const watched = (page) => page.evaluate(() => ({ ...window.__w, recs: window.__w.recs.map((r) => r.opts) }));

async function idleAgain(page) {
  await page.waitForFunction(() => !$('saveBtn').disabled, null, { timeout: 30000 });
  return page.evaluate(() => ({
    button: [$('saveBtn').textContent, $('saveBtn').disabled],
    loop: S.loop,
    muted: v.muted,
  }));
}

async function addClips(page, ranges) {
  for (const [i, o] of ranges) {
    await page.evaluate(([i, o]) => { S.activeClip = null; S.in = i; S.out = o; writeRangeFields(); rebuild(); renderTimeline(); }, [i, o]);
    await page.click('#addClip');
  }
}

describe('real recordings', () => {
  test('three clips, the second unticked: one file of the two, output size, no sound', async () => {
    const page = await browser.openPage();
    await pickVideo(page, 'p640.mp4');
    await watchRun(page);
    await noteRecorders(page);
    await addClips(page, [[0.5, 1.7], [2, 3.5], [4, 5.2]]);
    await page.click('.clip-row:nth-child(2) .cs');
    await page.fill('#oname', 'a/b:c.mp4');
    await page.press('#oname', 'Enter');
    assert.deepEqual(await page.evaluate(() => [S.crop, outputDims()]),
      [{ x: 0, y: 60, w: 640, h: 360 }, { outW: 640, outH: 360, cropW: 640, cropH: 360 }]);

    const downloadP = page.waitForEvent('download', { timeout: 60000 });
    await page.click('#saveBtn');
    const during = await page.evaluate(() => ({
      disabled: $('saveBtn').disabled, track: $('saveProgress').classList.contains('on'),
      muted: v.muted, loop: S.loop,
    }));
    assert.deepEqual(during, { disabled: true, track: true, muted: true, loop: false });
    // A second click while the run is under way does nothing.
    await page.click('#saveBtn', { force: true });

    const download = await downloadP;
    const saved = path.join(outDir, download.suggestedFilename());
    await download.saveAs(saved);
    const idle = await idleAgain(page);
    const w = await watched(page);

    assert.equal(download.suggestedFilename(), 'a_b_c.mp4');
    assert.equal(w.recs.length, 1, 'one recorder for one run');
    assert.deepEqual(w.recs[0], { videoBitsPerSecond: 1000000, mimeType: 'video/mp4;codecs=avc1.640034' });
    assert.deepEqual(w.buttons.slice(0, 3), ['● başlatılıyor…', '● 1/2 (0:00.50→0:01.70)', '● 2/2 (0:04.00→0:05.20)']);
    assert.equal(w.buttons.at(-1), '⬇ Videoyu Kaydet');
    // The recorder is not running while the preview seeks: before its start, then paused between clips.
    assert.deepEqual(w.seekStates, ['inactive', 'paused']);
    assert.match(w.toasts.at(-1), /^✓ a_b_c\.mp4 indirildi \(\d+\.\d MB · 640×360\)$/);
    const pct = w.progress.map((p) => parseInt(p, 10));
    assert.ok(pct.every((p, i) => i === 0 || p >= pct[i - 1] || p === 0), `progress ${w.progress}`);
    assert.ok(pct.includes(50), 'half way after the first of two equal clips');
    assert.equal(w.progress.at(-1), '100%');
    assert.deepEqual(idle, { button: ['⬇ Videoyu Kaydet', false], loop: true, muted: true });
    assert.equal(await page.evaluate(() => v.paused), true);

    const probe = ffprobe(saved);
    assert.deepEqual(probe.streams.map((s) => s.codec_type), ['video'], 'video only');
    assert.deepEqual([probe.streams[0].width, probe.streams[0].height], [640, 360]);
    const span = videoSpan(saved);
    // Real-time recording on a busy machine drops frames, so the bound is loose, but it tells two
    // clips (2.4 s) from one (1.2 s) or from all three (3.9 s).
    near(span.span, 2.4, 0.6, `duration close to the two clips (${JSON.stringify(span)})`);

    // The track shows 100 % for 1.5 s, then hides and goes back to 0.
    await page.waitForFunction(() => !$('saveProgress').classList.contains('on'), null, { timeout: 3000 });
    assert.equal(await page.evaluate(() => $('saveProgressLabel').textContent), '0%');
    await page.close();
  });

  test('no clips: the current range alone, scaled to 720p, at the bit rate of the estimate', async () => {
    const page = await browser.openPage();
    await pickVideo(page, 'p1080.mp4', { expectWidth: 1920 });
    await watchRun(page);
    await noteRecorders(page);
    await page.click('.res-row button:text-is("720p")');
    await page.fill('#tout', '1.6');
    await page.press('#tout', 'Enter');
    await page.fill('#tin', '0.8');
    await page.press('#tin', 'Enter');
    await page.fill('#oname', 'name.final.mov');
    await page.press('#oname', 'Enter');
    const downloadP = page.waitForEvent('download', { timeout: 60000 });
    await page.click('#saveBtn');
    const download = await downloadP;
    const saved = path.join(outDir, download.suggestedFilename());
    await download.saveAs(saved);
    await idleAgain(page);
    const w = await watched(page);
    assert.equal(download.suggestedFilename(), 'name.final.mp4');
    assert.equal(w.recs[0].videoBitsPerSecond, 3686400);
    assert.equal(w.buttons[1], '● 1/1 (0:00.80→0:01.60)');
    assert.match(w.toasts.at(-1), /^✓ name\.final\.mp4 indirildi \(\d+\.\d MB · 1280×720\)$/);
    const probe = ffprobe(saved);
    assert.deepEqual(probe.streams.map((s) => [s.codec_type, s.width, s.height]), [['video', 1280, 720]]);
    // Software decoding and encoding of this size on a small headless machine drops most frames,
    // so only the frame size is checked here; the run above checks the timing.
    assert.ok(videoSpan(saved).frames >= 1);
    await page.close();
  });
});

describe('file names', () => {
  test('the file-name rule', async () => {
    const page = await browser.openPage();
    const got = await page.evaluate(() => [
      ['a/b:c.mp4', 'mp4'], ['a/b:c.mp4', 'webm'], ['.mp4', 'mp4'], ['clip.', 'mp4'], ['name.final.mov', 'mp4'],
      ['', 'mp4'], ['x*y?"z"<1>|2\\3', 'webm'], ['hero', 'mp4'], [':', 'mp4'], ['film.', 'webm'],
    ].map(([n, e]) => saveFileName(n, e)));
    assert.deepEqual(got, ['a_b_c.mp4', 'a_b_c.webm', 'klip.mp4', 'clip..mp4', 'name.final.mp4', 'klip.mp4',
      'x_y__z__1__2_3.webm', 'hero.mp4', '_.mp4', 'film..webm']);
    await page.close();
  });
});

describe('runs that fail end through finish', () => {
  // A fresh page with the short video, a short range and shortened limits for the stand-in
  // recorder, which answers at once or never. A real seek keeps its full limit, however busy the
  // machine; a test of a seek that never completes shortens it itself (seekNeverCompletes).
  async function prepared(behaviour, { media = 'p640.mp4' } = {}) {
    const page = await browser.openPage();
    await pickVideo(page, media);
    await watchRun(page);
    await spyDlBlob(page);
    if (behaviour) await fakeRecorder(page, behaviour);
    await page.evaluate(() => {
      Object.assign(SAVE_WAIT_MS, { start: 300, play: 400, stop: 300 });
      S.in = 0.5; S.out = 0.8; writeRangeFields(); rebuild(); renderTimeline();
    });
    return page;
  }

  // The last column: where the track stays, for runs that fail before any of the range has
  // played (a failed run never shows a full track it did not reach).
  const cases = [
    ['an empty recording (a piece of 0 bytes)', { pieces: [0] }, 'Kayıt hatası: kayıt boş', null],
    ['an empty recording (no piece at all)', { pieces: [] }, 'Kayıt hatası: kayıt boş', null],
    ['a recorder that never starts', { neverStart: true }, 'Kayıt başlatılamadı: kayıt başlamadı (zaman aşımı)', '0%'],
    ['a recorder whose start throws', { startThrows: 'yok' }, 'Kayıt başlatılamadı: yok', '0%'],
    ['a recorder error', { errorAfterStart: 'boom', pieces: [10] }, 'Kayıt hatası: boom', null],
    ['a recorder error without a message', { errorAfterStart: true, pieces: [10] }, 'Kayıt hatası: bilinmeyen', null],
    ['a recorder that never delivers its stop', { neverStop: true }, 'Kayıt hatası: kayıt durdurulamadı (zaman aşımı)', null],
  ];
  for (const [what, behaviour, message, progress] of cases) {
    test(what, async () => {
      const page = await prepared(behaviour);
      await page.click('#saveBtn');
      const idle = await idleAgain(page);
      await page.waitForTimeout(400); // late events of the stand-in must not save anything either
      const w = await watched(page);
      assert.equal(w.toasts.at(-1), message);
      assert.deepEqual(w.saved, [], 'nothing handed to dlBlob');
      assert.deepEqual(idle, { button: ['⬇ Videoyu Kaydet', false], loop: true, muted: true });
      if (progress) assert.equal(await page.evaluate(() => $('saveProgressLabel').textContent), progress);
      await page.close();
    });
  }

  test('a save function that throws still ends the run', async () => {
    const page = await prepared({ pieces: [5] });
    await page.evaluate(() => { window.dlBlob = () => { throw new Error('disk dolu'); }; });
    await page.click('#saveBtn');
    const idle = await idleAgain(page);
    assert.equal((await watched(page)).toasts.at(-1), 'Kaydetme hatası: disk dolu');
    assert.deepEqual(idle.button, ['⬇ Videoyu Kaydet', false]);
    await page.close();
  });

  // From the seek numbered `from` (1 for the first) on, the preview never completes a seek, and
  // only then is the limit short: the seeks before it are real and keep their full limit.
  async function seekNeverCompletes(page, from) {
    await page.evaluate((from) => {
      const d = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
      let calls = 0;
      if (from === 1) SAVE_WAIT_MS.seek = 400;
      else v.addEventListener('seeked', () => { if (calls === from - 1) SAVE_WAIT_MS.seek = 400; });
      Object.defineProperty(v, 'currentTime', {
        configurable: true, get: () => d.get.call(v), set: (t) => { if (++calls < from) d.set.call(v, t); },
      });
    }, from);
  }

  test('a seek that never completes before the start', async () => {
    const page = await prepared({ pieces: [10] });
    await seekNeverCompletes(page, 1);
    await page.click('#saveBtn');
    const idle = await idleAgain(page);
    const w = await watched(page);
    assert.equal(w.toasts.at(-1), 'Kayıt başlatılamadı: önizleme 0:00.50 konumuna gidemedi (zaman aşımı)');
    assert.deepEqual(w.saved, []);
    assert.deepEqual(idle.button, ['⬇ Videoyu Kaydet', false]);
    await page.close();
  });

  test('a seek that never completes between clips: the part recorded is saved', async () => {
    const page = await prepared({ pieces: [10, 20] });
    await addClips(page, [[0.5, 0.8], [2, 2.3]]);
    await seekNeverCompletes(page, 2);
    await page.click('#saveBtn');
    await idleAgain(page);
    const w = await watched(page);
    assert.ok(w.toasts.includes('Akış hatası: önizleme 0:02.00 konumuna gidemedi (zaman aşımı)'), JSON.stringify(w.toasts));
    assert.deepEqual(w.saved, [{ size: 30, type: 'video/mp4;codecs=avc1.640034', name: 'p640-klip.mp4' }]);
    assert.equal(w.toasts.at(-1), '✓ p640-klip.mp4 indirildi (0.0 MB · 640×360)');
    await page.close();
  });

  // The run waits for the recorder's start and for each seek; an error arriving meanwhile ends the
  // run at once, and the wait that follows must neither toast again nor play the preview on.
  for (const [what, behaviour, clips] of [
    ['a recorder error instead of its start', { errorInsteadOfStart: true }, null],
    ['a recorder error while the preview seeks to the next clip', { pieces: [10] }, [[0.5, 0.8], [2, 2.3]]],
  ]) {
    test(`${what}: one toast, nothing saved, the preview left paused`, async () => {
      const page = await prepared(behaviour);
      if (clips) {
        await addClips(page, clips);
        await page.evaluate(() => {
          const d = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
          let calls = 0;
          Object.defineProperty(v, 'currentTime', {
            configurable: true,
            get: () => d.get.call(v),
            set: (t) => {
              if (++calls === 2) window.__w.recs.at(-1).rec.fire('error', { error: new Error('boom') });
              d.set.call(v, t);
            },
          });
        });
      }
      // Awaiting the run itself, not the button: the button comes back before the wait ends.
      await page.evaluate(() => { window.__w.toasts = []; return saveVideo(); });
      const w = await watched(page);
      assert.deepEqual(w.toasts, [clips ? 'Kayıt hatası: boom' : 'Kayıt hatası: bilinmeyen']);
      assert.deepEqual(w.saved, []);
      const after = await page.evaluate(() => ({
        paused: v.paused, button: [$('saveBtn').textContent, $('saveBtn').disabled], loop: S.loop,
      }));
      assert.deepEqual(after, { paused: true, button: ['⬇ Videoyu Kaydet', false], loop: true });
      await page.close();
    });
  }

  test('after a manual size there is no picture to record', async () => {
    const page = await browser.openPage();
    await watchRun(page);
    await spyDlBlob(page);
    await dropFiles(page, [{ media: 'hevc.mp4', name: 'x.mov', type: 'video/quicktime' }]);
    await page.waitForFunction(() => $('fix').classList.contains('on'), null, { timeout: 15000 });
    await page.click('#fixApply');
    await page.click('#saveBtn');
    const idle = await idleAgain(page);
    const w = await watched(page);
    assert.equal(w.toasts.at(-1), 'Kayıt başlatılamadı: önizlemede görüntü yok');
    assert.deepEqual(w.saved, []);
    assert.deepEqual(idle.button, ['⬇ Videoyu Kaydet', false]);
    await page.close();
  });

  test('a recorder that supports none of the types: no type asked, a .webm typed video/webm', async () => {
    const page = await prepared({ types: [], pieces: [5] });
    await page.click('#saveBtn');
    await idleAgain(page);
    const w = await watched(page);
    assert.deepEqual(w.recs, [{ videoBitsPerSecond: 1000000 }]);
    assert.deepEqual(w.saved, [{ size: 5, type: 'video/webm', name: 'p640-klip.webm' }]);
    await page.close();
  });

  test('refusals before anything starts leave the page as it was', async () => {
    const page = await prepared({ pieces: [5] });
    await page.evaluate(() => {
      S.clips = [{ id: 1, name: 'a', in: 1, out: 1.05, selected: true }, { id: 2, name: 'b', in: 2, out: 3, selected: false }];
      renderClips();
    });
    await page.click('#saveBtn');
    assert.equal((await watched(page)).toasts.at(-1), 'Geçerli aralık yok');
    await page.evaluate(() => { S.clips = []; renderClips(); HTMLCanvasElement.prototype.captureStream = () => { throw new Error('yok'); }; });
    await page.click('#saveBtn');
    assert.equal((await watched(page)).toasts.at(-1), 'Canvas stream alınamadı: yok');
    await page.evaluate(() => { HTMLCanvasElement.prototype.captureStream = () => new MediaStream(); });
    await page.click('#saveBtn');
    assert.equal((await watched(page)).toasts.at(-1), 'Canvas stream üretilemedi');
    const state = await page.evaluate(() => ({
      button: [$('saveBtn').textContent, $('saveBtn').disabled], track: $('saveProgress').classList.contains('on'),
      loop: S.loop, recs: window.__w.recs.length,
    }));
    assert.deepEqual(state, { button: ['⬇ Videoyu Kaydet', false], track: false, loop: true, recs: 0 });
    await page.close();
  });
});

test('no script error was raised', () => {
  assert.deepEqual(browser.pageErrors.map(String), []);
});
