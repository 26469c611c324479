// Whether each reviewed line fits its slot, in the dubbing dialog against a stand-in host
// bridge: the figures and marks, the characters that go to the speech service, a line played
// as the dub plays it, an edited line measured again, and lines shortened and taken back.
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
const fig = (slot, speed, fits) => ({ slot, clip: slot * speed, speed, fits, chars: 1 });
const SEGMENTS = [
  { start: 0, end: 2000, text: 'Short.', tr: 'Kısa satır.', ...fig(3, 1, true) },
  { start: 3000, end: 4500, text: 'Longer.', tr: 'Biraz daha uzun bir satır.', ...fig(3, 1.45, true) },
  { start: 6000, end: 7000, text: 'Longest.', tr: 'Bu satır zamanına hiç sığmayacak kadar uzun.', ...fig(2.5, 1.93, false) },
  { start: 8000, end: 9000, text: '', tr: '', slot: null, clip: null, speed: null, fits: null, chars: 0 },
  { start: 9500, end: 9900, text: 'Last.', tr: 'Son da sığmıyor.', ...fig(4.4, 2.2, false) },
];

const calls = async (page, name) => (await stub(page)).calls.filter((c) => c[0] === 'call' && c[1] === name).map((c) => c[2]);

async function waitForCall(page, name, count) {
  await page.waitForFunction(([n, k]) => window.__stub.calls.filter((c) => c[1] === n).length >= k, [name, count]);
  return (await calls(page, name))[count - 1];
}

// A review on screen with SEGMENTS; `auto` answers commands at once by name.
async function reviewing(auto = {}) {
  const { page } = await openWithBridge(browser);
  await page.evaluate((a) => Object.assign(window.__stub.autoAnswers, a), auto);
  await page.click('#dubBtn');
  await page.evaluate((p) => window.__stub.chooseAnswers.push({ value: p }), FILM);
  await page.click('#dubPick');
  await page.waitForFunction(() => !$('dubStart').disabled);
  await page.check('#dubReview');
  await page.click('#dubStart');
  await waitForCall(page, 'dublaj', 1);
  await page.evaluate((segs) => window.__stub.answer({ ok: true, outputs: [], segments: segs }), SEGMENTS);
  await page.waitForFunction((t) => $('dubStart').textContent === t && !$('dubReviewWrap').hidden, START);
  return page;
}

const rows = (page) => page.evaluate(() => [...document.querySelectorAll('#dubReviewRows tr')].map((tr) => ({
  tr: tr.children[2].querySelector('textarea').value,
  slot: tr.children[3].textContent,
  speed: tr.children[4].textContent,
  mark: tr.children[4].className,
  back: !tr.children[5].children[2].hidden,
})));

const summary = (page) => page.evaluate(() => $('dubReviewSummary').textContent);
const row = (i) => `#dubReviewRows tr:nth-child(${i + 1})`;

describe('the figures of a review', () => {
  test('slots, speeds and marks per line, the characters sent, a line played', async () => {
    const page = await reviewing();
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#dubReviewWrap thead th')].map((th) => th.textContent)),
      ['Zaman', 'Kaynak', 'Türkçe', 'Süre', 'Hız', '']);
    assert.deepEqual((await rows(page)).map(({ slot, speed, mark }) => [slot, speed, mark]), [
      ['3.0 sn', '1.00×', 'fit'],
      ['3.0 sn', '1.45×', 'fit fast'],
      ['2.5 sn', 'sığmıyor: 1.9×', 'fit over'],
      ['—', '—', 'fit'],
      ['4.4 sn', 'sığmıyor: 2.2×', 'fit over'],
    ]);
    const chars = SEGMENTS.reduce((n, s) => n + s.tr.length, 0);
    assert.equal(await summary(page), `Ses servisine gidecek: ${chars} karakter · 3 satır işaretli (2 sığmıyor)`);
    await page.check('input[name=dubVoice][value=both]');
    assert.equal(await summary(page), `Ses servisine gidecek: ${2 * chars} karakter · 3 satır işaretli (2 sığmıyor)`);
    await page.check('input[name=dubVoice][value=female]');

    // ▶ asks for the line as it will sound and plays what comes back.
    await page.click(`${row(1)} td.acts button:nth-child(1)`);
    const asked = await waitForCall(page, 'dublaj-dinle', 1);
    assert.deepEqual({ ...asked, job: 'x' }, { video: FILM, voice: 'female', index: 1, texts: SEGMENTS.map((s) => s.tr), job: 'x' });
    assert.equal(await page.evaluate((r) => document.querySelector(`${r} td.acts button`).textContent, row(1)), '⏳');
    const wav = await page.evaluate(() => {
      // a tenth of a second of silence, 8 kHz mono 16-bit
      const n = 800, buf = new DataView(new ArrayBuffer(44 + 2 * n));
      const put = (o, s) => [...s].forEach((c, k) => buf.setUint8(o + k, c.charCodeAt(0)));
      put(0, 'RIFF'); buf.setUint32(4, 36 + 2 * n, true); put(8, 'WAVEfmt ');
      buf.setUint32(16, 16, true); buf.setUint16(20, 1, true); buf.setUint16(22, 1, true);
      buf.setUint32(24, 8000, true); buf.setUint32(28, 16000, true); buf.setUint16(32, 2, true);
      buf.setUint16(34, 16, true); put(36, 'data'); buf.setUint32(40, 2 * n, true);
      return btoa(String.fromCharCode(...new Uint8Array(buf.buffer)));
    });
    await page.evaluate((audio) => window.__stub.answer({ type: 'audio/wav', audio }), wav);
    await page.waitForFunction(() => $('dubPlayer').dataset.line === '1' && $('dubPlayer').readyState >= 1);
    const played = await page.evaluate(async () => {
      const p = $('dubPlayer');
      const bytes = new Uint8Array(await (await fetch(p.src)).arrayBuffer());
      return { blob: p.src.startsWith('blob:'), length: bytes.length, duration: p.duration };
    });
    assert.deepEqual({ ...played, duration: Math.round(played.duration * 10) }, { blob: true, length: 44 + 1600, duration: 1 });
    assert.equal(await page.evaluate((r) => document.querySelector(`${r} td.acts button`).textContent, row(1)), '▶');
    // an empty line has nothing to play
    assert.equal(await page.evaluate((r) => document.querySelector(`${r} td.acts button`).disabled, row(3)), true);
    await page.close();
  });

  test('an edited line is measured again, one at a time, the measure given up on further typing or closing', async () => {
    const page = await reviewing({ durdur: { stopped: true } });
    await page.fill(`${row(1)} textarea`, 'Daha uzun');
    const first = await waitForCall(page, 'dublaj-olc', 1);
    assert.deepEqual({ ...first, job: 'x' }, {
      video: FILM, voice: 'female', index: 1, job: 'x', texts: SEGMENTS.map((s, i) => (i === 1 ? 'Daha uzun' : s.tr)),
    });
    assert.deepEqual((await rows(page))[1].speed, '…');
    // Typing on stops that measure; the line is measured again with the new text.
    await page.fill(`${row(1)} textarea`, 'Kısa');
    await page.waitForFunction(() => window.__stub.calls.some((c) => c[1] === 'durdur'));
    assert.deepEqual(await calls(page, 'durdur'), [{ job: first.job }]);
    await page.evaluate(() => window.__stub.fail('HATA: Durduruldu.\n', 'stopped'));
    const second = await waitForCall(page, 'dublaj-olc', 2);
    assert.equal(second.texts[1], 'Kısa');
    // Another line edited meanwhile waits for this one.
    await page.fill(`${row(0)} textarea`, 'Çok çok çok uzun bir satır oldu bu');
    assert.equal((await calls(page, 'dublaj-olc')).length, 2);
    await page.evaluate(() => window.__stub.answer({ slot: 3, clip: 3.3, speed: 1.1, fits: true, chars: 4 }));
    const third = await waitForCall(page, 'dublaj-olc', 3);
    assert.equal(third.index, 0);
    assert.deepEqual((await rows(page)).slice(0, 2).map((r) => r.speed), ['…', '1.10×']);
    await page.evaluate(() => window.__stub.answer({ slot: 3, clip: 6, speed: 2, fits: false, chars: 34 }));
    await page.waitForFunction(() => $('dubReviewRows').children[0].children[4].textContent === 'sığmıyor: 2.0×');
    assert.match(await summary(page), /· 3 satır işaretli \(3 sığmıyor\)$/);

    // Closing the review stops the measure under way.
    await page.fill(`${row(2)} textarea`, 'Kısaldı');
    const fourth = await waitForCall(page, 'dublaj-olc', 4);
    await page.click('#dubCancelReview');
    await page.waitForFunction(() => window.__stub.calls.filter((c) => c[1] === 'durdur').length === 2);
    assert.deepEqual((await calls(page, 'durdur'))[1], { job: fourth.job });
    await page.close();
  });
});

describe('shortening lines', () => {
  test('one line shortened and taken back, all that do not fit in one request, a refused answer', async () => {
    const page = await reviewing({ 'dublaj-olc': { slot: 3, clip: 2, speed: 1, fits: true, chars: 11 } });
    await page.click(`${row(2)} td.acts button:nth-child(2)`);
    const one = await waitForCall(page, 'dublaj-kisalt', 1);
    const long = SEGMENTS[2].tr;
    assert.deepEqual({ ...one, job: 'x' }, {
      lines: [{ index: 2, source: 'Longest.', tr: long, target_chars: Math.floor(long.length * 1.25 / 1.93) }], job: 'x',
    });
    assert.equal(await page.evaluate(() => $('dubFitAll').disabled), true);
    await page.evaluate(() => window.__stub.answer({ lines: [{ index: 2, tr: 'Hiç sığmaz.' }] }));
    await page.waitForFunction((r) => document.querySelector(`${r} textarea`).value === 'Hiç sığmaz.', row(2));
    assert.deepEqual((await rows(page)).map((r) => r.back), [false, false, true, false, false]);
    // measured again with the shorter text
    await page.waitForFunction(() => window.__stub.calls.some((c) => c[1] === 'dublaj-olc' && c[2].texts[2] === 'Hiç sığmaz.'));
    await page.waitForFunction((r) => document.querySelector(`${r} td:nth-child(5)`).textContent === '1.00×', row(2));

    await page.click(`${row(2)} td.acts button:nth-child(3)`);
    assert.deepEqual((await rows(page))[2], { ...(await rows(page))[2], tr: long, back: false });

    // All that do not fit, in one request: the last line only now.
    await page.click('#dubFitAll');
    const all = await waitForCall(page, 'dublaj-kisalt', 2);
    assert.deepEqual(all.lines.map((l) => l.index), [4]);
    await page.evaluate(() => window.__stub.fail('HATA: Kısaltma yanıtında 5. satır kısalmadı (16 → 20 karakter).\n', 'program-failed'));
    await page.waitForFunction(() => !$('dubError').hidden);
    assert.equal(await page.evaluate(() => $('dubError').textContent), '❌ HATA: Kısaltma yanıtında 5. satır kısalmadı (16 → 20 karakter).');
    assert.deepEqual((await rows(page))[4], { ...(await rows(page))[4], tr: SEGMENTS[4].tr, back: false });

    // What is voiced is what the table holds.
    await page.fill(`${row(0)} textarea`, 'Kısa.');
    await page.click('#dubVoiceReviewed');
    const voiced = await waitForCall(page, 'dublaj', 2);
    assert.deepEqual(voiced.texts, ['Kısa.', ...SEGMENTS.slice(1).map((s) => s.tr)]);
    await page.close();
  });
});
