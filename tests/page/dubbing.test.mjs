// Dubbing dialog against a stand-in host bridge: when it is offered, its form and texts,
// picking, a run from start to done or failed, the log, the results and their reveal,
// and when the dialog may close.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './harness.mjs';
import { ALL, openWithBridge, stub } from './bridge_stub.mjs';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => {
  await browser.close();
  assert.deepEqual(browser.pageErrors.map(String), []);
});

const FILM = '/tmp/film.mov';
const BOTH = ['/tmp/film.orijinal.srt', '/tmp/film.turkce.srt', '/tmp/film.dublaj-female.mp4', '/tmp/film.dublaj-male.mp4'];

const view = (page) => page.evaluate(() => {
  const shown = (id) => { const el = $(id); return !el.hidden && el.getClientRects().length > 0; };
  return {
    open: $('dubModal').classList.contains('on'),
    path: $('dubPath').textContent,
    pathTitle: $('dubPath').title,
    start: [$('dubStart').textContent, $('dubStart').disabled],
    progress: shown('dubProgressWrap'),
    log: $('dubLog').textContent,
    result: shown('dubResultWrap') ? $('dubResult').textContent : null,
  };
});

async function openDialog(namespaces = ALL) {
  const { page } = await openWithBridge(browser, namespaces);
  await page.click('#dubBtn');
  return page;
}

// Picks `path` through the stand-in open dialog.
async function pick(page, path) {
  await page.evaluate((p) => window.__stub.chooseAnswers.push({ value: p }), path);
  await page.click('#dubPick');
  await page.waitForFunction((p) => $('dubPath').title === p, path);
}

const clickStart = async (page) => {
  const before = (await stub(page)).pending;
  await page.click('#dubStart');
  await page.waitForFunction((n) => window.__stub.pending.length > n, before);
};
// The dubbing calls and their arguments less the run's name for `durdur`, which is new each run.
const dubCalls = (calls) => calls.filter((c) => c[0] === 'call' && c[1] === 'dublaj').map((c) => {
  const { job, ...args } = c[2];
  assert.match(job, /^dublaj-/);
  return ['call', 'dublaj', args, c[3]];
});
const settled = (page) => page.waitForFunction(() => !$('dubStart').disabled && $('dubStart').textContent === '🎬 Dublajı başlat');

describe('setup', () => {
  for (const [label, namespaces] of [
    ['no bridge', []],
    ['a bridge without command', ALL.filter((n) => n !== 'command')],
    ['a bridge without dialog', ALL.filter((n) => n !== 'dialog')],
  ]) {
    test(`${label}: the button and its divider stay hidden`, async () => {
      const { page } = await openWithBridge(browser, namespaces);
      assert.equal(await page.locator('#dubBtn').isVisible(), false);
      assert.equal(await page.locator('#dubDivider').isVisible(), false);
      await page.close();
    });
  }

  test('with the bridge: button shown, the dialog and its form as the page gives them', async () => {
    const { page } = await openWithBridge(browser);
    assert.equal(await page.locator('#dubBtn').isVisible(), true);
    assert.equal(await page.locator('#dubDivider').isVisible(), true);
    assert.equal(await page.locator('#dubModal').isVisible(), false);
    await page.click('#dubBtn');
    assert.equal(await page.locator('#dubModal').isVisible(), true);
    const form = await page.evaluate(() => {
      const txt = (sel) => document.querySelector(sel).textContent;
      const labels = (name) => [...document.querySelectorAll(`input[name=${name}]`)].map((i) => [i.value, i.checked, i.parentElement.textContent]);
      return {
        title: txt('#dubModal h3'),
        close: [txt('#dubClose'), $('dubClose').title],
        info: txt('#dubInfo'),
        infoRuns: [...document.querySelectorAll('#dubInfo b')].map((b) => b.textContent),
        field: txt('#dubModal .field > label'),
        pick: txt('#dubPick'),
        heads: [...document.querySelectorAll('#dubModal .method h4')].map((h) => h.textContent),
        voices: labels('dubVoice'),
        models: labels('dubModel'),
        burn: [$('dubBurn').checked, $('dubBurn').parentElement.textContent],
        reveal: txt('#dubReveal'),
        tag: [txt('#dubResultWrap .tag.ok'), getComputedStyle(document.querySelector('.tag.ok')).color],
      };
    });
    assert.deepEqual(form, {
      title: '🎙 Dublaj — Videoyu Türkçeleştir',
      close: ['×', 'Kapat'],
      info: 'Videodaki konuşma → Türkçe altyazı → (dublaj modunda) nöral Türkçe seslendirme. 📝 Sadece altyazı modunda dublaj yapılmaz, orijinal ses aynen kalır, sadece Türkçe altyazı gömülür. Sadece konuşma içeren videolarda anlamlıdır.',
      infoRuns: ['📝 Sadece altyazı', 'konuşma'],
      field: 'Video',
      pick: '📂 Video seç',
      heads: ['Mod', 'Konuşma çözümleme (Whisper)', '🔑 Anahtarlar', '✏️ Çeviriyi gözden geçir', 'İlerleme', '✓ Bitti dublaj hazır'],
      voices: [
        ['female', true, ' 🎙 Dublaj — Kadın (Emel)'],
        ['male', false, ' 🎙 Dublaj — Erkek (Ahmet)'],
        ['both', false, ' 🎙 İkisi'],
        ['altyazi', false, ' 📝 Sadece altyazı (dublaj yok, orijinal ses kalır)'],
      ],
      models: [['base', false, ' Hızlı (base)'], ['small', true, ' İsabetli (small)']],
      burn: [false, ' Türkçe altyazıyı videonun üstüne göm'],
      reveal: '📂 Klasörü aç',
      tag: ['dublaj hazır', 'rgb(94, 217, 154)'],
    });
    assert.deepEqual(await view(page), {
      open: true, path: '— henüz seçilmedi', pathTitle: '', start: ['🎬 Dublajı başlat', true],
      progress: false, log: '—', result: null,
    });
    // No video yet: a start does nothing (opening asked only for the models and keys).
    await page.click('#dubStart', { force: true });
    assert.deepEqual((await stub(page)).calls, [['call', 'modeller', {}, 0]]);
    await page.close();
  });
});

describe('picking', () => {
  test('cancelled or failed picks change nothing; a pick shows the name and enables the start', async () => {
    const page = await openDialog();
    const start = await view(page);
    await page.evaluate(() => window.__stub.chooseAnswers.push({ value: null }));
    await page.click('#dubPick');
    await page.waitForFunction(() => window.__stub.calls.some((c) => c[0] === 'choose'));
    await page.waitForTimeout(100);
    assert.deepEqual(await view(page), start);

    await page.evaluate(() => window.__stub.chooseAnswers.push({ error: 'dialog unavailable' }));
    await page.click('#dubPick');
    await page.waitForFunction(() => $('dubPath').textContent.startsWith('seçim'));
    assert.deepEqual(await view(page), { ...start, path: 'seçim hatası: dialog unavailable' });

    await pick(page, '/home/k/Filmler/konuşma filmi.mp4');
    assert.deepEqual(await view(page), {
      ...start, path: 'konuşma filmi.mp4', pathTitle: '/home/k/Filmler/konuşma filmi.mp4', start: ['🎬 Dublajı başlat', false],
    });
    // A later failure keeps the chosen video and the start button.
    await page.evaluate(() => window.__stub.chooseAnswers.push({ error: 'busy' }));
    await page.click('#dubPick');
    await page.waitForFunction(() => $('dubPath').textContent === 'seçim hatası: busy');
    assert.deepEqual((await view(page)).start, ['🎬 Dublajı başlat', false]);

    const opts = (await stub(page)).calls.filter((c) => c[0] === 'choose').map((c) => c[1]);
    assert.equal(opts.length, 4);
    for (const o of opts) {
      assert.deepEqual(o, {
        multiple: false, directory: false,
        // The editor's own list of video endings (the one the shell is built with).
        filters: [{ name: 'Video', extensions: ['mp4', 'm4v', 'mov', 'qt', 'webm', 'mkv', 'avi', 'ogv', 'ogg', '3gp',
          '3g2', 'ts', 'mts', 'm2ts'] }],
      });
    }
    await page.close();
  });
});

describe('a run', () => {
  test('"both": subscribed before the call, the log in order, the results, reveal, closing rules', async () => {
    const page = await openDialog();
    await pick(page, FILM);
    await page.check('input[name=dubVoice][value=both]');
    await page.check('input[name=dubModel][value=base]');
    await page.check('#dubBurn');
    await clickStart(page);

    assert.deepEqual(await view(page), {
      open: true, path: 'film.mov', pathTitle: FILM, start: ['⏳ Çalışıyor…', true],
      progress: true, log: 'Başlıyor…\n', result: null,
    });
    const runCalls = async () => {
      const calls = (await stub(page)).calls.filter((c) => c[0] !== 'choose' && c[1] !== 'ceviri' && c[1] !== 'modeller');
      return calls.map((c) => (c[1] === 'dublaj' ? dubCalls([c])[0] : c));
    };
    assert.deepEqual(await runCalls(), [
      ['listen', 'dublaj-progress'],
      ['call', 'dublaj', { video: FILM, voice: 'both', model: 'base', burn: true }, 1],
    ]);

    // While the run is under way the dialog stays open.
    await page.click('#dubClose');
    await page.mouse.click(5, 5);
    assert.equal((await view(page)).open, true);

    const lines = ['1/4 Konuşma yazıya dökülüyor (whisper)…', '', '   ✓ 3 konuşma segmenti', '<b>etiket değil</b>',
      ...Array.from({ length: 30 }, (_, i) => `satır ${i}`)];
    await page.evaluate((lines) => { for (const l of lines) window.__stub.emit('dublaj-progress', l); }, lines);
    const log = await page.evaluate(() => {
      const el = $('dubLog');
      return { text: el.textContent, atEnd: el.scrollTop + el.clientHeight >= el.scrollHeight - 1, scrolls: el.scrollHeight > el.clientHeight, tags: el.children.length };
    });
    assert.deepEqual(log, { text: 'Başlıyor…\n' + lines.map((l) => l + '\n').join(''), atEnd: true, scrolls: true, tags: 0 });

    await page.evaluate((o) => window.__stub.answer({ ok: true, outputs: o }), BOTH);
    await settled(page);
    const done = await view(page);
    assert.equal(done.result, 'Oluşturulan dosyalar (kaynak videonun yanında):\n• film.orijinal.srt\n• film.turkce.srt\n• film.dublaj-female.mp4\n• film.dublaj-male.mp4');
    assert.deepEqual([done.progress, done.log], [true, log.text]);
    assert.equal((await stub(page)).toasts.at(-1), '✓ Dublaj hazır');
    assert.deepEqual((await runCalls()).slice(2), [['unlisten', 1]]);
    // A line after the run is not the dialog's any more.
    await page.evaluate(() => window.__stub.emit('dublaj-progress', 'geç satır'));
    assert.equal((await view(page)).log, log.text);

    await page.click('#dubReveal');
    await page.waitForFunction(() => window.__stub.calls.some((c) => c[0] === 'reveal'));
    assert.deepEqual((await stub(page)).calls.at(-1), ['reveal', '/tmp/film.dublaj-female.mp4']);

    // After the run: a click beside the box closes; reopening shows everything as it was.
    await page.mouse.click(5, 5);
    assert.equal((await view(page)).open, false);
    await page.click('#dubBtn');
    assert.deepEqual(await view(page), done);
    assert.deepEqual(await page.evaluate(() => [
      document.querySelector('input[name=dubVoice]:checked').value,
      document.querySelector('input[name=dubModel]:checked').value, $('dubBurn').checked]), ['both', 'base', true]);
    await page.click('#dubClose');
    assert.equal((await view(page)).open, false);
    await page.close();
  });

  test('failure: output lines, then the error; the start is usable again and the result stays hidden', async () => {
    const page = await openDialog();
    await pick(page, FILM);
    // A finished run first, so that the failed one must hide its result.
    await clickStart(page);
    await page.evaluate(() => window.__stub.answer({ ok: true, outputs: ['/tmp/film.orijinal.srt'] }));
    await settled(page);
    assert.notEqual((await view(page)).result, null);

    await clickStart(page);
    assert.deepEqual((await view(page)).result, null);
    await page.evaluate(() => {
      window.__stub.emit('dublaj-progress', '1/4 Konuşma yazıya dökülüyor (whisper)…');
      window.__stub.fail('HATA: Whisper model yok: /home/k/.kavrinvideo/models/ggml-small.bin\n');
    });
    await settled(page);
    const v = await view(page);
    // The pipeline's own "HATA: " is not said twice.
    assert.equal(v.log, 'Başlıyor…\n1/4 Konuşma yazıya dökülüyor (whisper)…\n\n❌ HATA: Whisper model yok: /home/k/.kavrinvideo/models/ggml-small.bin\n');
    assert.equal(await page.evaluate(() => $('dubError').textContent), '❌ HATA: Whisper model yok: /home/k/.kavrinvideo/models/ggml-small.bin');
    assert.equal(v.result, null);
    const s = await stub(page);
    assert.equal(s.toasts.at(-1), 'Dublaj hatası');
    assert.deepEqual(s.calls.filter((c) => c[0] === 'unlisten').map((c) => c[1]), [1, 2]);
    assert.equal(s.listeners, 0);
    // The defaults are sent when nothing is chosen.
    assert.deepEqual(dubCalls(s.calls).map((c) => c[2]),
      Array(2).fill({ video: FILM, voice: 'female', model: 'small', burn: false }));

    // A subscription that cannot be made: no call, the error in the log.
    await page.evaluate(() => { window.__stub.listenFail = 'events.listen is not allowed'; });
    await page.click('#dubStart');
    await settled(page);
    assert.equal((await view(page)).log, 'Başlıyor…\n\n❌ HATA: events.listen is not allowed\n');
    assert.equal(dubCalls((await stub(page)).calls).length, 2);
    await page.close();
  });

  test('picking during a run: the start waits for the run, the next run takes the new video', async () => {
    const page = await openDialog();
    await pick(page, FILM);
    await clickStart(page);
    await pick(page, '/tmp/ikinci.mp4');
    await page.click('#dubStart');
    await page.waitForTimeout(100);
    assert.equal((await stub(page)).pending, 1, 'still one run');
    await page.evaluate(() => window.__stub.answer({ ok: true, outputs: [] }));
    await settled(page);
    await clickStart(page);
    const calls = dubCalls((await stub(page)).calls).map((c) => c[2].video);
    assert.deepEqual(calls, [FILM, '/tmp/ikinci.mp4']);
    await page.evaluate(() => window.__stub.answer({ ok: true }));
    await settled(page);
    await page.close();
  });

  test('results and what reveal shows', async () => {
    const page = await openDialog();
    await pick(page, FILM);
    const cases = [
      [['/tmp/film.orijinal.srt', '/tmp/film.turkce.srt', '/tmp/film.altyazili.mp4'], '/tmp/film.altyazili.mp4'],
      [['/tmp/a.srt', '/tmp/b.srt'], '/tmp/a.srt'],
      [['/tmp/x.MP4', '/tmp/<img src=x onerror="window.__xss=1">.mp4'], '/tmp/<img src=x onerror="window.__xss=1">.mp4'],
      [[], null],
      [undefined, null],
    ];
    for (const [outputs, target] of cases) {
      await clickStart(page);
      await page.evaluate((o) => window.__stub.answer(o === null ? { ok: true } : { ok: true, outputs: o }), outputs ?? null);
      await settled(page);
      const result = (await view(page)).result;
      if (outputs && outputs.length) {
        assert.equal(result, 'Oluşturulan dosyalar (kaynak videonun yanında):' + outputs.map((p) => '\n• ' + p.slice(p.lastIndexOf('/') + 1)).join(''));
      } else {
        assert.equal(result, 'Tamamlandı.');
      }
      const before = (await stub(page)).calls.length;
      await page.click('#dubReveal');
      await page.waitForTimeout(100);
      const revealed = (await stub(page)).calls.slice(before).filter((c) => c[0] === 'reveal').map((c) => c[1]);
      assert.deepEqual(revealed, target ? [target] : [], JSON.stringify(outputs));
    }
    assert.equal(await page.evaluate(() => window.__xss === undefined && !document.querySelector('#dubResult img')), true);

    // A refused reveal is told in a toast.
    await clickStart(page);
    await page.evaluate(() => window.__stub.answer({ ok: true, outputs: ['/tmp/film.orijinal.srt', '/tmp/film.dublaj-female.mp4'] }));
    await settled(page);
    await page.evaluate(() => { window.__stub.revealFail = 'No such file or directory (os error 2)'; });
    await page.click('#dubReveal');
    await page.waitForFunction(() => window.__stub.toasts.at(-1).startsWith('Klasör'));
    assert.equal((await stub(page)).toasts.at(-1), 'Klasör açılamadı: No such file or directory (os error 2)');
    await page.close();
  });
});

describe('what the dialog shows, and when it goes', () => {
  test('nothing hidden takes room: every element marked hidden is not laid out', async () => {
    const page = await openDialog();
    const laidOut = () => page.evaluate(() => [...document.querySelectorAll('[hidden]')]
      .filter((el) => el.getClientRects().length > 0).map((el) => el.id || el.className));
    assert.deepEqual(await laidOut(), [], 'open');
    // A video without a translation beside it: the choice to reuse one stays away.
    await pick(page, FILM);
    await page.waitForFunction(() => window.__stub.autoAnswered > 0);
    assert.deepEqual(await laidOut(), [], 'picked');
    assert.equal(await page.locator('#dubReuseWrap').isVisible(), false);
    // With one, it shows.
    await page.evaluate(() => { window.__stub.autoAnswers.ceviri = { srt: '/tmp/film.turkce.srt' }; });
    await pick(page, '/tmp/film.mkv');
    await page.waitForFunction(() => !$('dubReuseWrap').hidden);
    assert.equal(await page.locator('#dubReuseWrap').isVisible(), true);
    await page.close();
  });

  test('an error is shown in full, in view, at the window\'s first size; a new video clears it', async () => {
    const page = await openDialog();
    await pick(page, FILM);
    await clickStart(page);
    await page.evaluate(() => {
      for (let i = 0; i < 40; i++) window.__stub.emit('dublaj-progress', `satır ${i}`);
      window.__stub.fail('uyarı: bir şey\nHATA: ' + 'çeviri alınamadı, yanıt çok uzun '.repeat(12) + '\n');
    });
    await settled(page);
    const seen = await page.evaluate(() => {
      const box = document.querySelector('.modal-box').getBoundingClientRect();
      const err = $('dubError').getBoundingClientRect();
      return {
        text: $('dubError').textContent,
        inBox: err.top >= box.top && err.bottom <= box.bottom,
        inWindow: err.top >= 0 && err.bottom <= window.innerHeight,
        whole: $('dubError').scrollHeight <= $('dubError').clientHeight,
        size: [window.innerWidth, window.innerHeight],
      };
    });
    assert.deepEqual(seen.size, [1280, 820]);
    assert.match(seen.text, /^❌ HATA: uyarı: bir şey\nHATA: çeviri alınamadı/);
    assert.deepEqual([seen.inBox, seen.inWindow, seen.whole], [true, true, true]);

    // The previous video's error, log and result go when another is picked.
    await pick(page, '/tmp/ikinci.mp4');
    assert.deepEqual(await page.evaluate(() => ({
      error: $('dubError').hidden, progress: $('dubProgressWrap').hidden, result: $('dubResultWrap').hidden, note: $('dubNote').textContent,
    })), { error: true, progress: true, result: true, note: '' });
    await page.close();
  });

  test('Escape and × close the dialog when idle; during a run they say to stop it first', async () => {
    const page = await openDialog();
    await page.keyboard.press('Escape');
    assert.equal((await view(page)).open, false);
    await page.click('#dubBtn');
    await pick(page, FILM);
    await clickStart(page);
    for (const close of [() => page.keyboard.press('Escape'), () => page.click('#dubClose')]) {
      await close();
      assert.deepEqual(await page.evaluate(() => [$('dubModal').classList.contains('on'), $('dubNote').textContent,
        $('dubClose').title, $('toastText').textContent]), [true, 'Önce dublajı durdurun', 'Önce dublajı durdurun', 'Önce dublajı durdurun']);
    }
    // The toast shows above the dialog.
    const z = await page.evaluate(() => [Number(getComputedStyle($('toast')).zIndex), Number(getComputedStyle($('dubModal')).zIndex)]);
    assert.ok(z[0] > z[1], `toast ${z[0]} over the dialog ${z[1]}`);
    await page.evaluate(() => window.__stub.answer({ ok: true, outputs: [] }));
    await settled(page);
    assert.deepEqual(await page.evaluate(() => [$('dubNote').textContent, $('dubClose').title]), ['', 'Kapat']);
    await page.keyboard.press('Escape');
    assert.equal((await view(page)).open, false);
    await page.close();
  });
});
