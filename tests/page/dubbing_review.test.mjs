// Dubbing dialog against a stand-in host bridge, the way people work: stopping a run,
// reviewing and editing the Turkish text before it is voiced, and voicing an existing
// translation again.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startBrowser } from './harness.mjs';
import { openWithBridge, stub } from './bridge_stub.mjs';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => {
  await browser.close();
  assert.deepEqual(browser.pageErrors.map(String), []);
});

const FILM = '/tmp/film.mov';
const START = '🎬 Dublajı başlat';

const shown = (page, id) => page.evaluate((id) => { const el = $(id); return !el.hidden && el.getClientRects().length > 0; }, id);

const controls = (page) => page.evaluate(() => {
  const visible = (id) => { const el = $(id); return !el.hidden && el.getClientRects().length > 0; };
  return {
    start: [$('dubStart').textContent, $('dubStart').disabled],
    stop: visible('dubStop') ? [$('dubStop').textContent, $('dubStop').disabled] : null,
    note: $('dubNote').textContent,
    open: $('dubModal').classList.contains('on'),
  };
});

async function openDialog() {
  const { page } = await openWithBridge(browser);
  await page.click('#dubBtn');
  return page;
}

// Runs `step` and waits until the page has taken in the answer to its next question about the
// Turkish SRT beside the video.
async function asking(page, step) {
  const before = await page.evaluate(() => window.__stub.autoAnswered);
  await step();
  await page.waitForFunction((n) => window.__stub.autoAnswered > n, before);
}

async function pick(page, path) {
  await page.evaluate((p) => window.__stub.chooseAnswers.push({ value: p }), path);
  await asking(page, () => page.click('#dubPick'));
  assert.equal(await page.evaluate(() => $('dubPath').title), path);
}

async function clickAndWaitForCall(page, selector) {
  const before = (await stub(page)).pending;
  await page.click(selector);
  await page.waitForFunction((n) => window.__stub.pending.length > n, before);
}

const settled = (page) => page.waitForFunction((t) => !$('dubStart').disabled && $('dubStart').textContent === t, START);

const calls = async (page, name) => (await stub(page)).calls.filter((c) => c[0] === 'call' && c[1] === name).map((c) => c[2]);

describe('stopping a run', () => {
  test('the stop control while running, the stop, the pipeline\'s own last line, back to ready', async () => {
    const page = await openDialog();
    await page.evaluate(() => { window.__stub.autoAnswers.durdur = { stopped: true }; });
    assert.equal(await shown(page, 'dubStop'), false);
    await pick(page, FILM);
    assert.equal(await shown(page, 'dubStop'), false);

    await clickAndWaitForCall(page, '#dubStart');
    assert.deepEqual(await controls(page), { start: ['⏳ Çalışıyor…', true], stop: ['⏹ Durdur', false], note: '', open: true });
    const [args] = await calls(page, 'dublaj');
    assert.match(args.job, /^dublaj-[0-9a-z]+-[0-9a-z]+$/);

    await page.evaluate(() => {
      window.__stub.emit('dublaj-progress', '1/4 Konuşma yazıya dökülüyor (whisper)…');
      window.__stub.emit('dublaj-progress', '3-4/4 Seslendirme + dublaj (female)…');
    });
    await page.click('#dubStop');
    await page.waitForFunction(() => window.__stub.calls.some((c) => c[1] === 'durdur'));
    assert.deepEqual(await calls(page, 'durdur'), [{ job: args.job }]);
    assert.deepEqual((await controls(page)).stop, ['⏹ Durdur', true]);
    // A second click sends nothing more, and the dialog still may not close.
    await page.click('#dubStop', { force: true });
    await page.click('#dubClose');
    await page.mouse.click(5, 5);
    assert.equal((await calls(page, 'durdur')).length, 1);
    assert.equal((await controls(page)).open, true);

    await page.evaluate(() => window.__stub.fail('   ⚠ uyarı\nHATA: Durduruldu.\n', 'stopped'));
    await settled(page);
    assert.deepEqual(await controls(page), { start: [START, false], stop: null, note: '⏹ Durduruldu', open: true });
    const log = await page.evaluate(() => $('dubLog').textContent);
    assert.equal(log, 'Başlıyor…\n1/4 Konuşma yazıya dökülüyor (whisper)…\n3-4/4 Seslendirme + dublaj (female)…\n   ⚠ uyarı\nHATA: Durduruldu.\n');
    assert.equal((await stub(page)).toasts.at(-1), '⏹ Durduruldu');
    assert.equal(await shown(page, 'dubResultWrap'), false);
    assert.equal((await stub(page)).listeners, 0);

    // The next run is named anew and starts without the note; it ends as usual.
    await clickAndWaitForCall(page, '#dubStart');
    assert.equal((await controls(page)).note, '');
    const names = (await calls(page, 'dublaj')).map((a) => a.job);
    assert.equal(new Set(names).size, 2);
    await page.evaluate(() => window.__stub.answer({ ok: true, outputs: ['/tmp/film.dublaj-female.mp4'] }));
    await settled(page);
    assert.deepEqual(await controls(page), { start: [START, false], stop: null, note: '', open: true });

    // A stop the shell answers without the pipeline's words still reads as a stop.
    await clickAndWaitForCall(page, '#dubStart');
    await page.click('#dubStop');
    await page.evaluate(() => window.__stub.fail('Dublaj durduruldu', 'stopped'));
    await settled(page);
    assert.equal((await page.evaluate(() => $('dubLog').textContent)), 'Başlıyor…\nDublaj durduruldu\n');
    assert.equal((await controls(page)).note, '⏹ Durduruldu');
    await page.click('#dubClose');
    assert.equal((await controls(page)).open, false);
    await page.close();
  });
});

const SEGMENTS = [
  { start: 500, end: 2900, text: 'Hello and welcome.', tr: 'Hoş geldiniz.' },
  { start: 3400, end: 65800, text: 'A <img src=x onerror="window.__xss=1"> tag & more', tr: '<b>kalın</b> değil' },
  { start: 66000, end: 68250, text: '', tr: 'Görüşürüz.' },
];

const table = (page) => page.evaluate(() => [...document.querySelectorAll('#dubReviewRows tr')].map((tr) => {
  const [time, src, cell] = tr.children;
  const area = cell.querySelector('textarea');
  return {
    time: time.textContent,
    src: src.textContent,
    srcEditable: src.isContentEditable || !!src.querySelector('input, textarea'),
    srcTags: src.children.length,
    tr: area.value,
    areaReadOnly: area.readOnly || area.disabled,
  };
}));

describe('reviewing the translation', () => {
  test('the choice, the review run, the table, editing and voicing the edited texts', async () => {
    const page = await openDialog();
    // Edited lines are measured again on their own, answered at once here.
    await page.evaluate(() => Object.assign(window.__stub.autoAnswers, {
      'dublaj-olc': { slot: 2.9, clip: 1.5, speed: 1, fits: true, chars: 10 }, durdur: { stopped: true },
    }));
    const box = await page.evaluate(() => [$('dubReview').checked, $('dubReview').parentElement.textContent]);
    assert.deepEqual(box, [false, ' ✏️ Seslendirmeden önce çeviriyi göster']);
    assert.equal(await shown(page, 'dubReviewWrap'), false);
    await pick(page, FILM);
    await page.check('#dubReview');
    await page.check('input[name=dubVoice][value=male]');

    await clickAndWaitForCall(page, '#dubStart');
    const [first] = await calls(page, 'dublaj');
    assert.deepEqual({ ...first, job: 'x' }, { video: FILM, voice: 'male', model: 'small', burn: false, job: 'x', review: true });
    await page.evaluate((segs) => {
      window.__stub.emit('dublaj-progress', '   ✓ → /tmp/film.turkce.srt');
      window.__stub.emit('dublaj-progress', 'Çeviri hazır.');
      window.__stub.answer({ ok: true, outputs: ['/tmp/film.orijinal.srt', '/tmp/film.turkce.srt'], segments: segs });
    }, SEGMENTS);
    await settled(page);
    assert.equal(await shown(page, 'dubReviewWrap'), true);
    assert.equal(await shown(page, 'dubResultWrap'), false);
    assert.equal((await stub(page)).toasts.at(-1), '✓ Çeviri hazır');
    assert.ok((await page.evaluate(() => $('dubLog').textContent)).endsWith('Çeviri hazır.\n'));
    assert.deepEqual(await page.evaluate(() => [
      document.querySelector('#dubReviewWrap h4').textContent,
      [...document.querySelectorAll('#dubReviewWrap thead th')].map((th) => th.textContent),
      $('dubVoiceReviewed').textContent, $('dubCancelReview').textContent]),
    ['✏️ Çeviriyi gözden geçir', ['Zaman', 'Kaynak', 'Türkçe', 'Süre', 'Hız', ''], '🎙 Seslendir', 'Vazgeç']);
    const rows = await table(page);
    assert.deepEqual(rows, [
      { time: '0:00.50 – 0:02.90', src: 'Hello and welcome.', srcEditable: false, srcTags: 0, tr: 'Hoş geldiniz.', areaReadOnly: false },
      { time: '0:03.40 – 1:05.80', src: SEGMENTS[1].text, srcEditable: false, srcTags: 0, tr: '<b>kalın</b> değil', areaReadOnly: false },
      { time: '1:06.00 – 1:08.25', src: '', srcEditable: false, srcTags: 0, tr: 'Görüşürüz.', areaReadOnly: false },
    ]);
    assert.equal(await page.evaluate(() => window.__xss === undefined && !document.querySelector('#dubReviewWrap img, #dubReviewWrap b')), true);

    // Edit the first, empty the last; the table goes away while the voices are made.
    await page.fill('#dubReviewRows tr:nth-child(1) textarea', 'Kısa videomuza\nhoş geldiniz!');
    await page.fill('#dubReviewRows tr:nth-child(3) textarea', '');
    await clickAndWaitForCall(page, '#dubVoiceReviewed');
    const second = (await calls(page, 'dublaj'))[1];
    assert.deepEqual({ ...second, job: 'x' }, {
      video: FILM, voice: 'male', model: 'small', burn: false, job: 'x',
      texts: ['Kısa videomuza\nhoş geldiniz!', '<b>kalın</b> değil', ''],
    });
    assert.equal(await shown(page, 'dubReviewWrap'), false);
    assert.deepEqual((await controls(page)).stop, ['⏹ Durdur', false]);

    // A failed voicing brings the edited table back; a second try sends the same texts.
    await page.evaluate(() => window.__stub.fail('HATA: ffmpeg dublaj başarısız: x\n', 'program-failed'));
    await settled(page);
    assert.equal(await shown(page, 'dubReviewWrap'), true);
    assert.deepEqual((await table(page)).map((r) => r.tr), ['Kısa videomuza\nhoş geldiniz!', '<b>kalın</b> değil', '']);
    await clickAndWaitForCall(page, '#dubVoiceReviewed');
    assert.deepEqual((await calls(page, 'dublaj'))[2].texts, second.texts);
    await page.evaluate(() => window.__stub.answer({ ok: true, outputs: ['/tmp/film.turkce.srt', '/tmp/film.dublaj-male.mp4'] }));
    await settled(page);
    assert.equal(await shown(page, 'dubReviewWrap'), false);
    assert.equal(await page.evaluate(() => $('dubResult').textContent),
      'Oluşturulan dosyalar (kaynak videonun yanında):\n• film.turkce.srt\n• film.dublaj-male.mp4');
    assert.equal((await stub(page)).toasts.at(-1), '✓ Dublaj hazır');

    // The choice is kept between openings.
    await page.click('#dubClose');
    await page.click('#dubBtn');
    assert.equal(await page.evaluate(() => $('dubReview').checked), true);
    await page.close();
  });

  test('giving up a review, a new pick or a new run clears the table', async () => {
    const page = await openDialog();
    await pick(page, FILM);
    await page.check('#dubReview');
    const review = async () => {
      await clickAndWaitForCall(page, '#dubStart');
      await page.evaluate((segs) => window.__stub.answer({ ok: true, outputs: [], segments: segs }), SEGMENTS);
      await settled(page);
      assert.equal(await shown(page, 'dubReviewWrap'), true);
    };
    await review();
    await page.click('#dubCancelReview');
    assert.equal(await shown(page, 'dubReviewWrap'), false);
    assert.equal(await page.evaluate(() => $('dubReviewRows').children.length), 0);

    await review();
    await pick(page, '/tmp/başka.mp4');
    assert.equal(await shown(page, 'dubReviewWrap'), false);

    await review();
    await page.uncheck('#dubReview');
    await clickAndWaitForCall(page, '#dubStart');
    assert.equal(await shown(page, 'dubReviewWrap'), false);
    assert.equal((await calls(page, 'dublaj')).at(-1).review, undefined);
    await page.evaluate(() => window.__stub.answer({ ok: true, outputs: [] }));
    await settled(page);
    assert.equal(await shown(page, 'dubReviewWrap'), false);
    await page.close();
  });
});

describe('voicing an existing translation again', () => {
  test('offered only when the Turkish SRT is beside the chosen video, ticked then', async () => {
    const page = await openDialog();
    // The stand-in shell knows one video with a translation; a run makes one for another.
    await page.evaluate(() => {
      window.__made = new Set(['/tmp/var.turkce.srt']);
      window.__stub.autoAnswers.ceviri = ({ video }) => {
        const srt = video.replace(/\.[^./]*$/, '') + '.turkce.srt';
        return { srt: window.__made.has(srt) ? srt : null };
      };
    });
    const reuse = () => page.evaluate(() => {
      const el = $('dubReuseWrap');
      return !el.hidden && el.getClientRects().length > 0
        ? [el.textContent, $('dubReuse').checked, $('dubReuseName').textContent] : null;
    });

    await pick(page, '/tmp/yok.mp4');
    assert.equal(await reuse(), null);
    await pick(page, '/tmp/var.mp4');
    assert.deepEqual(await reuse(), [' Mevcut çeviriyi kullan: var.turkce.srt', true, 'var.turkce.srt']);
    await page.check('input[name=dubVoice][value=male]');
    await clickAndWaitForCall(page, '#dubStart');
    assert.equal((await calls(page, 'dublaj')).at(-1).reuse, true);
    await page.evaluate(() => window.__stub.answer({ ok: true, outputs: ['/tmp/var.dublaj-male.mp4'] }));
    await settled(page);

    // Unticked: a fresh translation.
    await page.uncheck('#dubReuse');
    await clickAndWaitForCall(page, '#dubStart');
    assert.equal((await calls(page, 'dublaj')).at(-1).reuse, undefined);
    await asking(page, () => page.evaluate(() => window.__stub.answer({ ok: true, outputs: [] })));
    assert.deepEqual(await reuse(), [' Mevcut çeviriyi kullan: var.turkce.srt', false, 'var.turkce.srt'], 'the user\'s choice stays');

    // A video without one: not offered, not sent; once a run has made it, offered and ticked.
    await pick(page, '/tmp/yok.mp4');
    assert.equal(await reuse(), null);
    await clickAndWaitForCall(page, '#dubStart');
    assert.equal((await calls(page, 'dublaj')).at(-1).reuse, undefined);
    await asking(page, () => page.evaluate(() => {
      window.__made.add('/tmp/yok.turkce.srt');
      window.__stub.answer({ ok: true, outputs: ['/tmp/yok.orijinal.srt', '/tmp/yok.turkce.srt'] });
    }));
    assert.deepEqual(await reuse(), [' Mevcut çeviriyi kullan: yok.turkce.srt', true, 'yok.turkce.srt']);

    // A file name that looks like markup is shown as text.
    const odd = '<img src=x onerror="window.__xss=1">';
    await page.evaluate((odd) => window.__made.add('/tmp/' + odd + '.turkce.srt'), odd);
    await pick(page, '/tmp/' + odd + '.mp4');
    assert.deepEqual(await reuse(), [' Mevcut çeviriyi kullan: ' + odd + '.turkce.srt', true, odd + '.turkce.srt']);
    assert.equal(await page.evaluate(() => window.__xss === undefined && !document.querySelector('#dubReuseWrap img')), true);

    // A shell that cannot tell: no offer, the run translates anew.
    await page.evaluate(() => { window.__stub.autoAnswers.ceviri = () => { throw new Error('command ceviri not found'); }; });
    await pick(page, '/tmp/var.mp4');
    assert.equal(await reuse(), null);
    await page.close();
  });
});
