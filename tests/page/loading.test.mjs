// Loading: the file button, drops anywhere on the window, metadata, the status texts,
// the codec panel with its pre-transcode command, and the manual size entry.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ffprobe, mediaPath, run } from '../fixtures/page_media.mjs';
import { dropFiles, pickVideo, startBrowser, statusOf } from './harness.mjs';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const fresh = () => browser.openPage();

async function waitForFix(page) {
  await page.waitForFunction(() => $('fix').classList.contains('on'), null, { timeout: 15000 });
}

describe('file button and metadata', () => {
  test('a picked video fills S, the fields and the status, and starts playing', async () => {
    const page = await fresh();
    await pickVideo(page, 'p640.mp4');
    await page.waitForFunction(() => / · oynuyor$/.test($('status').textContent));
    const got = await page.evaluate(() => ({
      S: { srcLabel: S.srcLabel, vw: S.vw, vh: S.vh, dur: S.dur, in: S.in, out: S.out, crop: S.crop },
      src: S.src.startsWith('blob:') && v.src === S.src,
      fields: [$('tin').value, $('tout').value, $('tdur').value],
      hasVideo: hero.classList.contains('has-video'),
      poster: getComputedStyle(document.querySelector('.poster')).display,
      status: [$('status').textContent, $('status').className],
      playing: !v.paused,
      pp: [$('playpause').textContent, $('playpause').title],
      badge: $('sizeBadge').textContent,
      handles: [$('hinTs').textContent, $('houtTs').textContent],
      title: document.title,
      name: [$('fileName').textContent, $('fileName').hidden],
    }));
    assert.equal(got.S.srcLabel, 'p640.mp4');
    assert.deepEqual([got.S.vw, got.S.vh, got.S.in], [640, 480, 0]);
    assert.ok(Math.abs(got.S.dur - 6) < 0.1, `duration ${got.S.dur}`);
    assert.equal(got.S.out, got.S.dur);
    assert.deepEqual(got.S.crop, { x: 0, y: 60, w: 640, h: 360 });
    assert.equal(got.src, true);
    assert.deepEqual(got.fields, ['0:00.00', '0:06.00', '0:06.00']);
    assert.equal(got.hasVideo, true);
    assert.equal(got.poster, 'none');
    assert.deepEqual(got.status, ['640×480 · 0:06.00 · oynuyor', 'status ok']);
    assert.equal(got.playing, true);
    assert.deepEqual(got.pp, ['❚❚', 'Duraklat (Boşluk)']);
    assert.match(got.badge, /^640×360 · ~ \d+(\.\d)? (KB|MB)$/);
    assert.deepEqual(got.handles, ['0:00.00', '0:06.00']);
    assert.equal(got.title, 'KavrinVideo — p640.mp4');
    assert.deepEqual(got.name, ['p640.mp4', false]);
    // The play button pauses, and reads ▶ again.
    await page.click('#playpause');
    assert.deepEqual(await page.evaluate(() => [v.paused, $('playpause').textContent, $('playpause').title]), [true, '▶', 'Oynat (Boşluk)']);
    await page.close();
  });

  test('a second video empties the clip list only when its metadata arrives; the old object URL is released', async () => {
    const page = await fresh();
    await pickVideo(page, 'p640.mp4');
    await page.click('#addClip');
    await page.click('[data-ar="1/1"]');
    const oldUrl = await page.evaluate(() => S.src);
    // The new source fails: the first video's clips, range and crop stay.
    await page.setInputFiles('#pick', mediaPath('hevc.mp4'));
    await waitForFix(page);
    let got = await page.evaluate(() => ({ n: S.clips.length, vw: S.vw, crop: S.crop, count: $('clipCount').textContent }));
    assert.deepEqual(got, { n: 1, vw: 640, crop: { x: 80, y: 0, w: 480, h: 480 }, count: '1/1' });
    const oldGone = await page.evaluate(async (u) => {
      try { await fetch(u); return false; } catch { return true; }
    }, oldUrl);
    assert.equal(oldGone, true, 'the replaced object URL is revoked');
    // A good second video: the list empties, the id counter restarts, the ratio stays 1:1.
    await pickVideo(page, 'p1080.mp4', { expectWidth: 1920 });
    got = await page.evaluate(() => ({
      n: S.clips.length, next: S.nextClipId, active: S.activeClip, crop: S.crop, ar: S.ar,
      count: $('clipCount').textContent, fix: $('fix').classList.contains('on'),
    }));
    assert.deepEqual(got, {
      n: 0, next: 1, active: null, crop: { x: 420, y: 0, w: 1080, h: 1080 }, ar: '1/1', count: '0', fix: false,
    });
    await page.close();
  });

  test('a file without a picture is refused, and the loaded video plays on where it was', async () => {
    const page = await fresh();
    // Nothing loaded yet: the refusal, and the stage as it was.
    await page.setInputFiles('#pick', mediaPath('tone.m4a'));
    await page.waitForFunction(() => $('status').className === 'status err', null, { timeout: 15000 });
    assert.deepEqual(await page.evaluate(() => ({
      status: $('status').textContent, vw: S.vw, src: S.src, el: v.getAttribute('src'), poster: !hero.classList.contains('has-video'),
      title: document.title, badge: $('sizeBadge').textContent,
    })), {
      status: 'video dosyası değil: tone.m4a (görüntü yok)', vw: 0, src: '', el: null, poster: true, title: 'KavrinVideo',
      badge: '~ —',
    });

    await pickVideo(page, 'p640.mp4');
    await page.click('#addClip');
    await page.click('[data-ar="1/1"]');
    await page.evaluate(() => new Promise((r) => { v.addEventListener('seeked', r, { once: true }); v.currentTime = 2; }));
    const before = await page.evaluate(() => JSON.stringify({ S, file: previewState.loadedFile }));
    // Picked, and dropped under a video's type and name: the content decides.
    const refusals = [
      [() => page.setInputFiles('#pick', mediaPath('tone.m4a')), 'tone.m4a'],
      [() => dropFiles(page, [{ media: 'tone.mp4', name: 'ses.mp4', type: 'video/mp4' }]), 'ses.mp4'],
    ];
    for (const [give, name] of refusals) {
      await page.evaluate(() => {
        window.__back = false;
        window.__from = v.currentTime;
        v.addEventListener('seeked', () => { window.__back = true; }, { once: true });
      });
      await give();
      await page.waitForFunction(() => window.__back && !v.paused, null, { timeout: 15000 });
      const got = await page.evaluate(() => ({
        state: JSON.stringify({ S, file: previewState.loadedFile }), status: [$('status').textContent, $('status').className],
        element: v.src === S.src, picture: [v.videoWidth, v.videoHeight], near: Math.abs(v.currentTime - window.__from) < 1,
        title: document.title,
      }));
      assert.deepEqual(got, {
        state: before, status: [`video dosyası değil: ${name} (görüntü yok)`, 'status err'], element: true,
        picture: [640, 480], near: true, title: 'KavrinVideo — p640.mp4',
      }, name);
    }
    // The refusal stands while the video plays on, until the user presses ▶ / ❚❚.
    await page.waitForFunction(() => v.currentTime > 2.6 || v.currentTime < 1.9);
    assert.equal(await page.evaluate(() => $('status').className), 'status err');
    await page.click('#playpause');
    await page.waitForFunction(() => v.paused);
    assert.deepEqual(await page.evaluate(() => [$('status').textContent, $('status').className]), ['640×480 · 0:06.00', 'status ok']);
    await page.close();
  });
});

describe('the status badge', () => {
  // Each case starts from the loaded video, playing or paused for real; `fake` then stands in for
  // what the element reports (readyState, a time that stands still, seeking), since a real
  // network hold-up is not to be had on demand, and `events` are dispatched in one go.
  const playing = '640×480 · 0:06.00 · oynuyor';
  const paused = '640×480 · 0:06.00';
  const held = 'takıldı — kaynak ulaşılamıyor olabilir';
  const cases = [
    ['playing', { play: true }, [], [playing, 'ok']],
    ['paused', { play: false }, [], [paused, 'ok']],
    ['stalled while paused', { play: false, fake: { readyState: 1 } }, ['stalled'], [paused, 'ok']],
    ['stalled with data in hand', { play: true, fake: { readyState: 4, currentTime: 1 } }, ['stalled'], [playing, 'ok']],
    ['waiting, standing still', { play: true, fake: { readyState: 2, currentTime: 1 } }, ['waiting'], [held, 'err']],
    ['stalled, standing still', { play: true, fake: { readyState: 1, currentTime: 1 } }, ['stalled'], [held, 'err']],
    ['stalled, then time moves on before the check',
      { play: true, fake: { readyState: 2, currentTime: 1 }, move: 1.2 }, ['stalled', 'timeupdate'], [playing, 'ok']],
    ['waiting during a seek', { play: true, fake: { readyState: 1, currentTime: 1, seeking: true } }, ['waiting'], [playing, 'ok']],
  ];
  for (const [what, c, events, [text, kind]] of cases) {
    test(what, async () => {
      const page = await fresh();
      await pickVideo(page, 'p640.mp4');
      await page.evaluate(async (play) => {
        PREVIEW_WAIT_MS.held = 50;
        if (play) { if (v.paused) await v.play(); } else if (!v.paused) { await new Promise((r) => { v.addEventListener('pause', r, { once: true }); v.pause(); }); }
        await new Promise((r) => requestAnimationFrame(r));
      }, c.play);
      await page.evaluate(([fake, events, move]) => {
        for (const [key, value] of Object.entries(fake || {})) Object.defineProperty(v, key, { configurable: true, get: () => value });
        for (const e of events) {
          if (e === 'timeupdate' && move !== undefined) Object.defineProperty(v, 'currentTime', { configurable: true, get: () => move });
          v.dispatchEvent(new Event(e));
        }
      }, [c.fake, events, c.move]);
      // The hold-up check, if one was started, has run (or was called off).
      await page.waitForFunction(() => previewState.heldCheck === null);
      assert.deepEqual(await page.evaluate(() => [$('status').textContent, $('status').className]), [text, 'status ' + kind]);
      if (kind === 'err') {
        // Held up: the badge is back as soon as time moves on.
        await page.evaluate(() => {
          Object.defineProperty(v, 'currentTime', { configurable: true, get: () => 1.5 });
          v.dispatchEvent(new Event('timeupdate'));
        });
        assert.deepEqual(await page.evaluate(() => [$('status').textContent, $('status').className]), [playing, 'status ok']);
      }
      await page.close();
    });
  }

  test('a refused start is told until playback starts; one cut short by a pause is no refusal', async () => {
    const page = await fresh();
    await page.evaluate(() => {
      v.autoplay = false;
      window.__realPlay = HTMLMediaElement.prototype.play;
      v.play = () => Promise.reject(new DOMException('refused', 'NotAllowedError'));
    });
    await page.setInputFiles('#pick', mediaPath('p640.mp4'));
    await page.waitForFunction(() => $('status').className === 'status err', null, { timeout: 15000 });
    assert.equal(await page.evaluate(() => $('status').textContent), 'autoplay engellendi — ▶ butonuna bas');
    await page.evaluate(() => { delete v.play; });
    await page.click('#playpause');
    await page.waitForFunction(() => $('status').textContent === '640×480 · 0:06.00 · oynuyor');
    // A start that a pause interrupts.
    await page.evaluate(() => { v.play = () => Promise.reject(new DOMException('interrupted', 'AbortError')); });
    await page.setInputFiles('#pick', mediaPath('p640.mp4'));
    await page.waitForFunction(() => S.dur > 0 && $('status').className === 'status ok' && !$('status').textContent.includes('yükleniyor'));
    assert.equal(await page.evaluate(() => $('status').textContent.startsWith('640×480 · 0:06.00')), true);
    await page.close();
  });

  test('the badge stands above the crop frame\'s shading, and lets the pointer through', async () => {
    const page = await fresh();
    await pickVideo(page, 'p640.mp4');
    await page.click('[data-ar="9/16"]');
    const got = await page.evaluate(() => {
      const b = $('status').getBoundingClientRect();
      return {
        z: [Number(getComputedStyle($('status')).zIndex), Number(getComputedStyle(cropEl).zIndex)],
        pe: getComputedStyle($('status')).pointerEvents,
        under: document.elementFromPoint(b.left + 4, b.top + b.height / 2).id,
      };
    });
    assert.ok(got.z[0] > got.z[1], `badge ${got.z[0]} over the crop frame ${got.z[1]}`);
    // What lies under it still takes the pointer.
    assert.deepEqual([got.pe, got.under === 'status'], ['none', false]);
    await page.close();
  });
});

describe('looping', () => {
  test('half a second of video keeps looping, and the badge says it plays', async () => {
    const page = await fresh();
    await pickVideo(page, 'p05.mp4');
    await page.evaluate(() => {
      window.__loops = 0;
      window.__badges = new Set();
      let last = v.currentTime;
      v.addEventListener('timeupdate', () => {
        if (v.currentTime < last) window.__loops++;
        last = v.currentTime;
        window.__badges.add($('status').className);
      });
    });
    await page.waitForFunction(() => window.__loops >= 8, null, { timeout: 60000 });
    const got = await page.evaluate(() => ({ badges: [...window.__badges], error: v.error, paused: v.paused }));
    assert.deepEqual(got, { badges: ['status ok'], error: null, paused: false });
    await page.close();
  });


  test('the preview starts again at 0 when it reaches its end, except while a save run has looping off', async () => {
    const page = await fresh();
    await pickVideo(page, 'p640.mp4');
    // The page loops, not the element: WebKitGTK's player loops by segment seeks, ends early and stalls.
    assert.equal(await page.evaluate(() => v.loop || v.hasAttribute('loop')), false);
    await page.evaluate(() => {
      window.__ends = [];
      v.addEventListener('ended', () => window.__ends.push({ t: v.currentTime, paused: v.paused }));
      S.edit = false;  // the loop rule out of the way: only the end of the video is left
      v.currentTime = S.dur - 0.3;
      playQuietly();
    });
    await page.waitForFunction(() => window.__ends.length === 1, null, { timeout: 15000 });
    assert.deepEqual(await page.evaluate(() => window.__ends[0]), { t: 0, paused: false });

    await page.evaluate(() => { S.loop = false; v.currentTime = S.dur - 0.3; playQuietly(); });
    await page.waitForFunction(() => window.__ends.length === 2, null, { timeout: 15000 });
    assert.deepEqual(await page.evaluate(() => [window.__ends[1].paused, v.ended]), [true, true]);
    await page.close();
  });

  test('a pause near the end holds though the end still comes; ❚❚ pressed at the end pauses', async () => {
    const page = await fresh();
    await pickVideo(page, 'p640.mp4');
    await page.waitForFunction(() => !v.paused);
    // Stands at the end with `ended` true, as after the player's last frames; `pause` is how it
    // came to be paused (the element's own pause at the end, or the user's ❚❚).
    const atEnd = (pause) => page.evaluate((pause) => new Promise((resolve) => {
      S.edit = false;
      if (pause === 'user') togglePlayback(); else v.pause();
      v.addEventListener('seeked', () => resolve(v.ended), { once: true });
      v.currentTime = S.dur;
    }), pause);
    // The loop would start it again from the end's own handler, at once.
    const seen = () => page.evaluate(() => {
      return { paused: v.paused, badge: $('status').textContent, button: $('playpause').textContent };
    });
    const held = { paused: true, badge: '640×480 · 0:06.00', button: '▶' };
    // Paused by the user, then the end the player had on its way: no new start.
    assert.equal(await atEnd('user'), true);
    await page.evaluate(() => v.dispatchEvent(new Event('ended')));
    assert.deepEqual(await seen(), held);
    // At the end of a looping video, before the loop has started it again, the badge says it
    // plays; ❚❚ then pauses it, and the end that follows does not start it again.
    await page.click('#playpause');
    await page.waitForFunction(() => !v.paused && !previewState.endHeld);
    await atEnd('element');
    await page.evaluate(() => { renderStatus(); updatePlayPause(); });
    assert.deepEqual(await page.evaluate(() => [$('status').textContent, $('playpause').textContent]),
      ['640×480 · 0:06.00 · oynuyor', '❚❚']);
    await page.click('#playpause');
    await page.evaluate(() => v.dispatchEvent(new Event('ended')));
    assert.deepEqual(await seen(), held);
    // ▶ starts it again.
    await page.click('#playpause');
    await page.waitForFunction(() => !v.paused && $('status').textContent.endsWith(' · oynuyor'));
    await page.close();
  });
});

describe('dropping files', () => {
  test('several files: the first one loads; the overlay goes after the drop', async () => {
    const page = await fresh();
    const r = await dropFiles(page, [
      { media: 'p320.webm', name: 'first.webm', type: 'video/webm' },
      { media: 'p640.mp4', name: 'second.mp4', type: 'video/mp4' },
    ]);
    assert.deepEqual(r, { overlay: true, after: false });
    await page.waitForFunction(() => S.vw > 0);
    assert.deepEqual(await page.evaluate(() => [S.srcLabel, S.vw, S.vh]), ['first.webm', 320, 240]);
    await page.close();
  });

  test('what counts as a video, and the texts for what does not', async () => {
    const page = await fresh();
    // A file with an empty type is judged by its name, in any letter case.
    await dropFiles(page, [{ media: 'p320.webm', name: 'clip.MKV', type: '' }]);
    await page.waitForFunction(() => S.vw === 320);
    assert.equal(await page.evaluate(() => S.srcLabel), 'clip.MKV');
    // The preview starts by itself; a late "oynuyor" would overwrite the refusals below. Once
    // its pause event is in, every playing event queued before it has run.
    await page.evaluate(() => new Promise((resolve) => {
      if (v.paused) return resolve();
      v.addEventListener('pause', () => resolve(), { once: true });
      v.pause();
    }));

    const cases = [
      [{ text: '%PDF-1.4\n', name: 'belge.pdf', type: 'application/pdf' }, 'video dosyası değil: application/pdf'],
      [{ text: 'x', name: 'notlar', type: '' }, 'video dosyası değil: notlar'],
      [{ text: 'x', name: 'film.mp4.txt', type: 'text/plain' }, 'video dosyası değil: text/plain'],
    ];
    for (const [spec, text] of cases) {
      await dropFiles(page, [spec]);
      assert.deepEqual(await statusOf(page), { text, cls: 'status err' });
    }
    // Refused drops change nothing of the loaded video.
    assert.deepEqual(await page.evaluate(() => [S.srcLabel, S.vw]), ['clip.MKV', 320]);

    const verdicts = await page.evaluate(() => [
      isVideoFile({ type: 'video/quicktime', name: 'a.bin' }),
      isVideoFile({ type: '', name: 'A.M2TS' }),
      isVideoFile({ type: '', name: 'x.3g2' }),
      isVideoFile({ type: 'audio/mpeg', name: 'x.mp3' }),
      isVideoFile({ type: '', name: 'mp4' }),
      isVideoFile(null),
    ]);
    assert.deepEqual(verdicts, [true, true, true, false, false, false]);
    await page.close();
  });

  test('a file drag without a file reports it; the drag depth keeps the overlay across children', async () => {
    const page = await fresh();
    const got = await page.evaluate(() => {
      const fileDrag = () => {
        const dt = new DataTransfer();
        dt.items.add(new File(['x'], 'a.mp4', { type: 'video/mp4' }));
        return dt;
      };
      const fire = (el, type, dt) => {
        const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt });
        el.dispatchEvent(e);
        return e.defaultPrevented;
      };
      const on = () => document.body.classList.contains('dragover');
      const out = {};
      const dt = fileDrag();
      out.enterPrevented = fire(document.body, 'dragenter', dt);
      fire(hero, 'dragenter', dt);
      fire(document.body, 'dragleave', dt);
      out.afterLeavingBody = on();
      out.depth = previewState.dragDepth;
      fire($('tl'), 'dragenter', dt);
      fire(hero, 'dragleave', dt);
      fire($('tl'), 'dragleave', dt);
      out.afterLeavingAll = on();
      fire(document.body, 'dragleave', dt);
      out.depthNeverNegative = previewState.dragDepth;

      // Text and links: no overlay, default behaviour untouched.
      const text = new DataTransfer();
      text.setData('text/plain', 'merhaba');
      out.textPrevented = fire(document.body, 'dragenter', text) || fire(document.body, 'dragover', text);
      out.textOverlay = on();

      // A file drag whose drop brings no file.
      const empty = new DataTransfer();
      Object.defineProperty(empty, 'types', { value: ['Files'] });
      fire(document.body, 'dragenter', empty);
      out.dropPrevented = fire(document.body, 'drop', empty);
      out.afterDrop = [on(), previewState.dragDepth];
      out.status = [$('status').textContent, $('status').className];
      return out;
    });
    assert.deepEqual(got, {
      enterPrevented: true,
      afterLeavingBody: true,
      depth: 1,
      afterLeavingAll: false,
      depthNeverNegative: 0,
      textPrevented: false,
      textOverlay: false,
      dropPrevented: true,
      afterDrop: [false, 0],
      status: ['dosya alınamadı', 'status err'],
    });
    // The overlay covers the stage and shows its text while a file drag is over the window.
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['x'], 'a.mp4', { type: 'video/mp4' }));
      document.body.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
    });
    const overlay = await page.evaluate(() => {
      const d = document.querySelector('.drop');
      return { shown: getComputedStyle(d).display, text: d.textContent, pe: getComputedStyle(d).pointerEvents };
    });
    assert.deepEqual(overlay, { shown: 'flex', text: '📥 Bırak — videoyu yükle', pe: 'none' });
    await page.close();
  });
});

describe('codec panel', () => {
  const expectedCommand = (src, out) =>
    `ffmpeg -i ${src} \\\n  -c:v libx264 -crf 18 -preset fast -pix_fmt yuv420p \\\n  -movflags +faststart -an \\\n  ${out}`;

  test('an undecodable file shows the panel with a command that keeps every name one argument', async () => {
    const page = await fresh();
    const label = "my film 'x' $HOME.mp4";
    await dropFiles(page, [{ media: 'hevc.mp4', name: label, type: 'video/mp4' }]);
    await waitForFix(page);
    const got = await page.evaluate(() => ({
      status: $('status').textContent, cls: $('status').className, cmd: $('fixCmd').textContent,
      shown: getComputedStyle($('fix')).display,
    }));
    assert.match(got.status, /^hata: (kaynak desteklenmiyor \(format\/CORS\)|decode hatası \(codec destek yok\?\))( — .+)?$/);
    assert.equal(got.cls, 'status err');
    assert.equal(got.shown, 'block');
    assert.equal(got.cmd, expectedCommand(
      "'my film '\\''x'\\'' $HOME.mp4'", "'my film '\\''x'\\'' $HOME-h264.mp4'"));

    // The copied command, run by a real shell in the source's folder, makes a file this browser plays.
    await page.evaluate(() => {
      window.__copied = null;
      navigator.clipboard.writeText = async (t) => { window.__copied = t; };
    });
    await page.click('#fixCopy');
    assert.equal(await page.evaluate(() => $('toast').textContent), 'Pre-transcode komutu kopyalandı');
    const copied = await page.evaluate(() => window.__copied);
    assert.equal(copied, got.cmd);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavrin-transcode-'));
    try {
      fs.copyFileSync(mediaPath('hevc.mp4'), path.join(dir, label));
      const r = run('bash', ['-c', copied.replace(/^ffmpeg /, 'ffmpeg -hide_banner -loglevel error ')], { cwd: dir });
      assert.equal(r.code, 0, r.stderr);
      const out = path.join(dir, "my film 'x' $HOME-h264.mp4");
      const probe = ffprobe(out);
      assert.deepEqual(probe.streams.map((s) => s.codec_name), ['h264']);
      await page.setInputFiles('#pick', out);
      await page.waitForFunction(() => S.vw === 320 && !$('fix').classList.contains('on'), null, { timeout: 15000 });
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
    await page.close();
  });

  test('names with blanks, quotes, dollars and leading hyphens stay one argument each', async () => {
    const page = await fresh();
    const labels = [
      'clip.final.mov', 'a b.mov', 'it\'s.mov', 'say "hi".mkv', '$(touch pwned).mp4', 'x;rm -rf y.mov',
      '-rf.mov', 'noext', '.mp4', 'tab\there.ts', 'çekim ğ.mp4',
    ];
    const cmds = await page.evaluate((labels) => labels.map(transcodeCommand), labels);
    assert.equal(cmds[0], expectedCommand('clip.final.mov', 'clip.final-h264.mp4'));
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kavrin-shell-'));
    try {
      cmds.forEach((cmd, i) => {
        // A stand-in ffmpeg that prints the arguments it gets, one per NUL.
        const r = run('bash', ['-c', `ffmpeg() { printf '%s\\0' "$@"; }\n${cmd}`], { cwd: dir });
        assert.equal(r.code, 0, r.stderr);
        const args = r.stdout.split('\0').slice(0, -1);
        const label = labels[i];
        const base = label.replace(/\.[^.]+$/, '');
        const asPath = (n) => (n.startsWith('-') ? './' + n : n);
        assert.deepEqual(args, ['-i', asPath(label), '-c:v', 'libx264', '-crf', '18', '-preset', 'fast',
          '-pix_fmt', 'yuv420p', '-movflags', '+faststart', '-an', asPath(base + '-h264.mp4')], label);
      });
      assert.deepEqual(fs.readdirSync(dir), [], 'nothing in a name ran as a command');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
    await page.close();
  });

  test('manual size: defaults and bounds, then editing works without a preview', async () => {
    const page = await fresh();
    await dropFiles(page, [{ media: 'hevc.mp4', name: 'kamera.mov', type: 'video/quicktime' }]);
    await waitForFix(page);
    const cases = [
      [['', '', ''], [1920, 1080, 10]],
      [['0', '0', '0'], [1920, 1080, 10]],
      [['-5', '-7', '0.05'], [1, 1, 0.1]],
      [['12.7', '480', '2.5'], [12, 480, 2.5]],
      [['1080', '1920', '4'], [1080, 1920, 4]],
    ];
    for (const [[w, h, d], want] of cases) {
      await page.evaluate(() => showCodecFix());
      await page.fill('#mW', w);
      await page.fill('#mH', h);
      await page.fill('#mD', d);
      await page.click('#fixApply');
      const got = await page.evaluate(() => [S.vw, S.vh, S.dur]);
      assert.deepEqual(got, want, `manual ${w}×${h} · ${d}`);
    }
    const got = await page.evaluate(() => ({
      status: [$('status').textContent, $('status').className],
      toast: $('toast').textContent,
      fix: $('fix').classList.contains('on'),
      range: [S.in, S.out, $('tin').value, $('tout').value, $('tdur').value],
      crop: S.crop,
      cropShown: getComputedStyle(cropEl).display !== 'none',
      badge: $('sizeBadge').textContent,
      src: v.getAttribute('src') === S.src,
    }));
    assert.deepEqual(got.status, ['manuel: 1080×1920 · 0:04.00', 'status ok']);
    assert.equal(got.toast, 'Manuel boyut uygulandı — kırpma hazır');
    assert.equal(got.fix, false);
    assert.deepEqual(got.range, [0, 4, '0:00.00', '0:04.00', '0:04.00']);
    assert.deepEqual(got.crop, { x: 0, y: 656, w: 1080, h: 608 });
    assert.equal(got.cropShown, true);
    assert.notEqual(got.badge, '~ —');
    assert.equal(got.src, true, 'the video element is left alone');
    // Clips work with the typed size, and a later manual size leaves the list alone.
    await page.click('#addClip');
    await page.evaluate(() => showCodecFix());
    await page.click('#fixApply');
    assert.deepEqual(await page.evaluate(() => [S.clips.length, S.clips[0].name]), [1, 'kamera-1']);
    await page.close();
  });
});

test('no script error was raised', () => {
  assert.deepEqual(browser.pageErrors.map(String), []);
});
