// Saving through the shell's `kaydet` command: what the page sends, how the shell's progress
// drives the button and the track, the success and failure toasts, and the fall-back to the
// recorder when the shell does not know the source. The shell is a stand-in host bridge put
// into the page before its own scripts run, answering as the real command does.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { mediaPath } from '../fixtures/page_media.mjs';
import { pickVideo, startBrowser } from './harness.mjs';

let browser;
let tmp;
before(async () => {
  browser = await startBrowser();
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kavrin-native-'));
});
after(async () => {
  await browser.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

// The stand-in shell. The test sets window.__kv.plan before each save:
//   { events: [payload, ...], result: {...} | error: 'text', code, late: [payload, ...], holdMs,
//     stoppable | deaf }
// events go out one by one before the answer, late ones after it; an error rejects as the
// real bridge does, with the shell's code beside the text. A stoppable save runs until
// `durdur` names it and then answers as the shell does; a deaf one never answers at all.
// With window.__kv.sourceHangs set, `kaynak` never answers. `kayipsiz` answers what
// window.__kv.lossless(args) gives: { answer } or { error }, after holdMs; by default that the
// picture can be kept.
function standInBridge() {
  const kv = {
    calls: [], sourceCalls: [], losslessCalls: [], stops: [], revealed: [], listening: 0, plan: null, handlers: new Map(),
    nextId: 1, onStop: null, lossless: () => ({ answer: { lossless: true } }),
  };
  window.__kv = kv;
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  const emit = (payload) => {
    for (const [id, h] of kv.handlers) h({ event: 'kaydet-progress', id, payload });
  };
  window.hostBridge = {
    desktop: {
      async reveal(path) { kv.revealed.push(path); return null; },
    },
    command: {
      async call(name, args) {
        // The preview's URL: this stand-in has none to give, so the page keeps its object URL.
        if (name === 'kaynak') {
          kv.sourceCalls.push(JSON.parse(JSON.stringify(args)));
          if (kv.sourceHangs) return new Promise(() => {});
          throw Object.assign(new String('kaynak dosyanın yeri bilinmiyor'), { code: 'source-unknown' });
        }
        if (name === 'kayipsiz') {
          kv.losslessCalls.push(JSON.parse(JSON.stringify(args)));
          const { answer, error, holdMs } = kv.lossless(args);
          await pause(holdMs || 0);
          kv.losslessAnswered = (kv.losslessAnswered || 0) + 1;
          if (error) throw Object.assign(new String(error), { code: 'source-unreadable' });
          return answer;
        }
        if (name === 'dalga') return { rate: 100, levels: [] };
        if (name === 'kareler') return { frames: [] };
        if (name === 'durdur') {
          kv.stops.push(args.job);
          const known = !!kv.onStop;
          if (known) kv.onStop(args.job);
          return { stopped: known };
        }
        kv.calls.push({ name, args: JSON.parse(JSON.stringify(args)), listening: kv.listening });
        const plan = kv.plan || { result: { ok: true, name: args.name, path: '/x/' + args.name } };
        for (const p of plan.events || []) { await pause(plan.holdMs || 30); emit(p); }
        if (plan.stoppable || plan.deaf) {
          await new Promise((resolve) => { kv.onStop = (job) => { if (job === args.job && !plan.deaf) resolve(); }; });
          kv.onStop = null;
          throw Object.assign(new String('Kaydetme durduruldu'), { code: 'stopped' });
        }
        await pause(plan.holdMs || 30);
        setTimeout(() => (plan.late || []).forEach(emit), 0);
        if (plan.error !== undefined) throw Object.assign(new String(plan.error), { code: plan.code || '' });
        return plan.result;
      },
    },
    events: {
      async listen(event, handler) {
        if (event !== 'kaydet-progress') throw 'unexpected event ' + event;
        const id = kv.nextId++;
        kv.handlers.set(id, handler);
        kv.listening++;
        return () => { kv.handlers.delete(id); kv.listening--; return Promise.resolve(); };
      },
    },
  };
}

async function openWithBridge() {
  const page = await browser.context.newPage();
  page.on('pageerror', (err) => browser.pageErrors.push(err));
  await page.addInitScript(standInBridge);
  await page.goto(`${browser.base}/index.html`);
  await page.waitForFunction(() => typeof S === 'object' && typeof saveVideo === 'function');
  return page;
}

// Notes toasts, button texts and progress labels as they change.
async function watch(page) {
  await page.evaluate(() => {
    const w = { toasts: [], buttons: [], progress: [], recorders: 0 };
    window.__w = w;
    const realToast = window.toast;
    window.toast = (m, ...rest) => { w.toasts.push(m); realToast(m, ...rest); };
    new MutationObserver(() => w.buttons.push($('saveBtn').textContent))
      .observe($('saveBtn'), { childList: true, characterData: true, subtree: true });
    new MutationObserver(() => w.progress.push($('saveProgressLabel').textContent))
      .observe($('saveProgressLabel'), { childList: true, characterData: true, subtree: true });
    const Real = window.MediaRecorder;
    window.MediaRecorder = class extends Real {
      constructor(...a) { super(...a); w.recorders++; }
    };
  });
}

async function addClips(page, ranges) {
  for (const [i, o] of ranges) {
    await page.evaluate(([i, o]) => { S.activeClip = null; S.in = i; S.out = o; writeRangeFields(); rebuild(); renderTimeline(); }, [i, o]);
    await page.click('#addClip');
  }
}

const plan = (page, p) => page.evaluate((p) => { window.__kv.plan = p; }, p);
const state = (page) => page.evaluate(() => ({
  kv: { calls: window.__kv.calls, sourceCalls: window.__kv.sourceCalls, stops: window.__kv.stops, listening: window.__kv.listening },
  w: window.__w,
  button: [$('saveBtn').textContent, $('saveBtn').disabled],
})).then((s) => {
  // The same text written again is noted again; what the user sees is each change.
  s.w.buttons = s.w.buttons.filter((b, i, all) => i === 0 || b !== all[i - 1]);
  return s;
});
const idle = (page) => page.waitForFunction(() => !$('saveBtn').disabled, null, { timeout: 30000 });

function fileKey(file) {
  const st = fs.statSync(file);
  return { name: path.basename(file), size: st.size, lastModified: Math.floor(st.mtimeMs) };
}

describe('native save through the shell', () => {
  test('in a plain browser the sound box stays hidden and nothing asks for the shell', async () => {
    const page = await browser.openPage();
    assert.equal(await page.evaluate(() => [shellCommands(), $('saveAudioRow').hidden,
      getComputedStyle($('saveAudioRow')).display].join()), 'false,true,none');
    await page.close();
  });

  test('sends the save rule\'s segments, crop, size, rate, name and sound; progress drives the button', async () => {
    const page = await openWithBridge();
    const row = await page.evaluate(() => ({
      shown: !$('saveAudioRow').hidden, text: $('saveAudioRow').textContent.trim(), ticked: $('saveAudio').checked,
    }));
    assert.deepEqual(row, { shown: true, text: '🔊 Sesi dahil et', ticked: true });
    await pickVideo(page, 'p1080.mp4', { expectWidth: 1920 });
    await watch(page);
    await addClips(page, [[0.2, 0.9], [1, 1.5], [1.6, 2.4]]);
    await page.click('.clip-row:nth-child(2) .cs');
    // A clip under 0.1 s, as an older list might hold, is dropped by the save rule.
    await page.evaluate(() => { S.clips.push({ id: 99, name: 'kısa', in: 2.5, out: 2.55, selected: true }); });
    await page.click('[data-ar="1/1"]');
    await page.click('.res-row button:text-is("720p")');
    await page.fill('#oname', 'a/b:c.mov');
    await page.press('#oname', 'Enter');

    const events = [
      { i: 1, n: 2, in: 0.2, out: 0.9, fraction: 0 },
      { i: 1, n: 2, in: 0.2, out: 0.9, fraction: 0.25 },
      { i: 2, n: 2, in: 1.6, out: 2.4, fraction: 0.6 },
      { i: 2, n: 2, in: 1.6, out: 2.4, fraction: 1 },
    ];
    await plan(page, {
      events, holdMs: 400, result: { ok: true, name: 'a_b_c (1).mp4', path: '/home/u/Downloads/a_b_c (1).mp4' },
      late: [{ i: 1, n: 2, in: 0.2, out: 0.9, fraction: 0.1 }],
    });
    await page.click('#saveBtn');
    const during = await page.evaluate(() => [$('saveBtn').disabled, $('saveProgress').classList.contains('on'), v.muted]);
    assert.deepEqual(during.slice(0, 2), [true, true]);
    await page.click('#saveBtn', { force: true }); // a second click while it runs does nothing
    await idle(page);
    await new Promise((r) => setTimeout(r, 100)); // room for the late event
    const s = await state(page);

    assert.equal(s.kv.calls.length, 1);
    assert.deepEqual(s.kv.sourceCalls, [{ source: fileKey(mediaPath('p1080.mp4')) }], 'the preview asked the shell first');
    const call = s.kv.calls[0];
    assert.equal(call.name, 'kaydet');
    assert.equal(call.listening, 1, 'listening before the command starts');
    const crop = await page.evaluate(() => S.crop);
    assert.deepEqual(crop, { x: 420, y: 0, w: 1080, h: 1080 });
    const { job, ...sent } = call.args;
    assert.match(job, /^kaydet-\w+-\w+$/, 'each save named for the stop control');
    assert.deepEqual(sent, {
      source: fileKey(mediaPath('p1080.mp4')),
      segments: [[0.2, 0.9], [1.6, 2.4]],
      crop,
      width: 720,
      height: 720,
      mbps: 720 * 720 * 4 / 1e6,
      name: 'a_b_c.mp4',
      audio: true,
      reencode: false,
    });
    assert.deepEqual(s.w.buttons, ['● başlatılıyor…', '● 1/2 (0:00.20→0:00.90)', '● 2/2 (0:01.60→0:02.40)',
      '⬇ Videoyu Kaydet']);
    assert.ok(['25%', '60%', '100%'].every((p) => s.w.progress.includes(p)), `progress ${s.w.progress}`);
    assert.equal(s.w.progress.at(-1), '100%', 'the late event does not move the track');
    assert.deepEqual(s.w.toasts.slice(-1), ['✓ Downloads → a_b_c (1).mp4']);
    assert.deepEqual(s.button, ['⬇ Videoyu Kaydet', false]);
    assert.equal(s.kv.listening, 0, 'stops listening when done');
    assert.equal(s.w.recorders, 0, 'the recorder is not used');
    await page.waitForFunction(() => !$('saveProgress').classList.contains('on'), null, { timeout: 3000 });
    assert.equal(await page.evaluate(() => $('saveProgressLabel').textContent), '0%');

    // Unticked box: a video-only file is asked for; without ticked clips the current range counts.
    await page.click('#saveAudio');
    await page.evaluate(() => { S.clips = []; renderClips(); S.in = 0.5; S.out = 1.25; writeRangeFields(); rebuild(); });
    await plan(page, null);
    await page.click('#saveBtn');
    await idle(page);
    const again = (await state(page)).kv.calls[1].args;
    assert.deepEqual([again.segments, again.audio, again.name], [[[0.5, 1.25]], false, 'a_b_c.mp4']);
    assert.notEqual(again.job, job, 'a name of its own');
    await page.close();
  });

  test('a refusal toasts "Kaydetme hatası: " with the shell\'s text, and the run ends', async () => {
    const page = await openWithBridge();
    await pickVideo(page, 'p640.mp4');
    await watch(page);
    const text = 'Invalid data found when processing input\nfile:/x.mp4: Conversion failed!';
    await plan(page, { events: [{ i: 1, n: 1, in: 0, out: 6, fraction: 0 }, { i: 1, n: 1, in: 0, out: 6, fraction: 0.4 }], error: text });
    await page.click('#saveBtn');
    await idle(page);
    const s = await state(page);
    assert.deepEqual(s.w.toasts, ['Kaydetme hatası: ' + text]);
    assert.deepEqual(s.button, ['⬇ Videoyu Kaydet', false]);
    assert.equal(s.w.progress.at(-1), '40%', 'a failed save shows where it stopped');
    assert.equal(s.w.recorders, 0);
    assert.equal(s.kv.listening, 0);
    await page.close();
  });

  test('a source the shell does not know is recorded instead; one that went away is an error', async () => {
    const copy = path.join(tmp, 'gidecek.mp4');
    fs.copyFileSync(mediaPath('p640.mp4'), copy);
    const missing = (name) => `kaynak dosya bulunamadı: "${name}" (taşınmış, silinmiş ya da değiştirilmiş olabilir; videoyu yeniden açın)`;
    const unknown = (name) => `kaynak dosyanın yeri bilinmiyor: "${name}" (pencereye dosya seçilerek ya da bırakılarak açılmadı)`;

    const page = await openWithBridge();
    await pickVideo(page, 'p640.mp4');
    await watch(page);
    await page.evaluate(() => { S.out = 1; writeRangeFields(); rebuild(); });
    await plan(page, { error: unknown('p640.mp4'), code: 'source-unknown' });
    const downloadP = page.waitForEvent('download', { timeout: 60000 });
    await page.click('#saveBtn');
    const download = await downloadP;
    await idle(page);
    let s = await state(page);
    assert.equal(download.suggestedFilename(), 'p640-klip.mp4');
    assert.equal(s.kv.calls.length, 1);
    assert.equal(s.w.recorders, 1, 'the recorder took over');
    assert.equal(s.w.buttons[0], '● başlatılıyor…');
    assert.ok(s.w.buttons.includes('● 1/1 (0:00.00→0:01.00)'));
    assert.match(s.w.toasts.at(-1), /^✓ p640-klip\.mp4 indirildi /);
    assert.ok(!s.w.toasts.some((t) => t.startsWith('Kaydetme hatası')));

    await page.setInputFiles('#pick', copy);
    await page.waitForFunction(() => S.srcLabel === 'gidecek.mp4' && S.vw === 640, null, { timeout: 15000 });
    await page.evaluate(() => { window.__w.toasts = []; S.out = 1; writeRangeFields(); rebuild(); });
    fs.rmSync(copy);
    await plan(page, { error: missing('gidecek.mp4'), code: 'source-gone' });
    await page.click('#saveBtn');
    await idle(page);
    s = await state(page);
    assert.equal(s.kv.calls.length, 2);
    assert.deepEqual(s.kv.calls[1].args.source.name, 'gidecek.mp4');
    assert.deepEqual(s.w.toasts, ['Kaydetme hatası: ' + missing('gidecek.mp4')]);
    assert.equal(s.w.recorders, 1, 'no recording of a file that is gone');
    await page.close();
  });

  test('the stop control ends a save through finish, also when the shell never answers', async () => {
    const page = await openWithBridge();
    await pickVideo(page, 'p640.mp4');
    await watch(page);
    assert.equal(await page.evaluate(() => $('saveStop').hidden), true, 'no stop control while nothing runs');
    // The shell that answers must end the run by its answer; only the deaf one waits out the limit.
    for (const [what, p, limit] of [['answered', { stoppable: true }, 60000], ['never answered', { deaf: true }, 500]]) {
      const playing = await page.evaluate(async (limit) => {
        window.__w.toasts = [];
        SAVE_WAIT_MS.shellStop = limit;
        v.muted = true;
        await v.play();
        return !v.paused;
      }, limit);
      assert.equal(playing, true);
      await plan(page, { events: [{ i: 1, n: 1, in: 0, out: 6, fraction: 0.3 }], ...p });
      await page.click('#saveBtn');
      await page.waitForFunction(() => $('saveProgressLabel').textContent === '30%');
      const during = await page.evaluate(() => ({
        stop: [$('saveStop').hidden, $('saveStop').disabled, $('saveStop').textContent], paused: v.paused,
      }));
      assert.deepEqual(during, { stop: [false, false, '⏹ Durdur'], paused: true }, what);
      await page.click('#saveStop');
      await idle(page);
      const s = await state(page);
      assert.deepEqual(s.w.toasts, ['Kaydetme durduruldu'], what);
      assert.deepEqual(s.kv.stops.at(-1), s.kv.calls.at(-1).args.job, `${what}: the running save is named`);
      assert.deepEqual(s.button, ['⬇ Videoyu Kaydet', false], what);
      assert.equal(s.w.progress.at(-1), '30%', `${what}: the track shows where the save stopped`);
      assert.equal(await page.evaluate(() => $('saveStop').hidden), true, what);
      assert.equal(s.kv.listening, 0, what);
    }
    assert.equal((await state(page)).w.recorders, 0);
    await page.close();
  });

  test('a video that arrives while a save runs stays still until the user plays it', async () => {
    const page = await openWithBridge();
    await pickVideo(page, 'p640.mp4', { expectWidth: 640 });
    await watch(page);
    await plan(page, { events: [{ i: 1, n: 1, in: 0, out: 6, fraction: 0.3 }], stoppable: true });
    await page.click('#saveBtn');
    await page.waitForFunction(() => $('saveProgressLabel').textContent === '30%');
    // Picked while the save runs: the element has all it needs to start on its own by then.
    await pickVideo(page, 'p1080.mp4', { expectWidth: 1920 });
    await page.waitForFunction(() => v.readyState === v.HAVE_ENOUGH_DATA);
    assert.deepEqual(await page.evaluate(() => [v.paused, $('playpause').textContent]), [true, '▶']);
    await page.click('#saveStop');
    await idle(page);
    // The user may play it, during a save or after.
    await page.evaluate(() => { v.muted = true; });
    await page.click('#playpause');
    await page.waitForFunction(() => !v.paused);
    await page.close();
  });

  test('a stop before the save has reached the shell starts none', async () => {
    const page = await openWithBridge();
    await pickVideo(page, 'p640.mp4');
    await watch(page);
    // The subscription to progress is the first wait of a save; the stop lands during it.
    await page.evaluate(() => {
      const listen = hostBridge.events.listen;
      hostBridge.events.listen = async (...a) => { $('saveStop').click(); return listen(...a); };
    });
    await page.click('#saveBtn');
    await idle(page);
    const s = await state(page);
    assert.deepEqual([s.kv.calls.length, s.kv.stops.length], [0, 0]);
    assert.deepEqual(s.w.toasts, ['Kaydetme durduruldu']);
    await page.close();
  });

  test('after a save the toast stays and offers to show the file, which the shell then reveals', async () => {
    const page = await openWithBridge();
    await pickVideo(page, 'p640.mp4');
    await watch(page);
    await plan(page, { result: { ok: true, name: 'p640-klip (2).mp4', path: '/home/u/Downloads/p640-klip (2).mp4' } });
    await page.click('#saveBtn');
    await idle(page);
    const toast = await page.evaluate(() => ({
      text: $('toastText').textContent, button: $('toastAction').hidden ? null : $('toastAction').textContent,
      on: $('toast').classList.contains('on'),
    }));
    assert.deepEqual(toast, { text: '✓ Downloads → p640-klip (2).mp4', button: '📂 Klasörde göster', on: true });
    await page.click('#toastAction');
    await page.waitForFunction(() => window.__kv.revealed.length === 1);
    assert.deepEqual(await page.evaluate(() => [window.__kv.revealed, $('toast').classList.contains('on')]),
      [['/home/u/Downloads/p640-klip (2).mp4'], false]);
    // A failed or stopped save offers nothing to show.
    await plan(page, { error: 'disk dolu' });
    await page.click('#saveBtn');
    await idle(page);
    assert.deepEqual(await page.evaluate(() => [$('toastText').textContent, $('toastAction').hidden]), ['Kaydetme hatası: disk dolu', true]);
    await page.close();
  });

  test('the sound box: ticked for a video with sound, unticked and disabled, saying why, for one without', async () => {
    const page = await openWithBridge();
    const box = () => page.evaluate(() => ({
      ticked: $('saveAudio').checked, disabled: $('saveAudio').disabled, title: $('saveAudioRow').title,
    }));
    const withSound = { ticked: true, disabled: false, title: '' };
    const silent = { ticked: false, disabled: true, title: 'Bu videoda ses yok: kayıt sessiz olur' };
    // [video, what the box shows, the sound asked of the shell]
    const cases = [
      ['p640.mp4', 640, withSound, true],
      ['p1080x1920.mp4', 1080, silent, false],
      ['p640.mp4', 640, withSound, true],
    ];
    for (const [media, width, look, audio] of cases) {
      await pickVideo(page, media, { expectWidth: width });
      assert.deepEqual(await box(), look, media);
      await plan(page, null);
      await page.click('#saveBtn');
      await idle(page);
      assert.equal((await page.evaluate(() => window.__kv.calls.at(-1).args.audio)), audio, media);
    }
    // Unticked by the user, it stays unticked for the next video with sound.
    await page.click('#saveAudio');
    await pickVideo(page, 'p1080x1920.mp4', { expectWidth: 1080 });
    await pickVideo(page, 'p640.mp4', { expectWidth: 640 });
    assert.deepEqual(await box(), { ...withSound, ticked: false });
    await page.close();
  });

  test('the saved video follows the clip list\'s order, at the portrait size the preset names', async () => {
    const page = await openWithBridge();
    await pickVideo(page, 'p1080.mp4', { expectWidth: 1920 });
    await addClips(page, [[0.2, 0.7], [1, 1.5], [2, 2.5]]);
    // The third row dragged to the top.
    const src = await page.locator('.clip-row:nth-child(3) .cr').boundingBox();
    const top = await page.locator('.clip-row:nth-child(1)').boundingBox();
    await page.mouse.move(src.x + 10, src.y + src.height / 2);
    await page.mouse.down();
    await page.mouse.move(src.x + 10, top.y + 2, { steps: 10 });
    await page.mouse.up();
    await page.click('[data-ar="9/16"]');
    await page.click('.res-row button:text-is("1080p")');
    await plan(page, null);
    await page.click('#saveBtn');
    await idle(page);
    const args = await page.evaluate(() => window.__kv.calls.at(-1).args);
    assert.deepEqual([args.segments, args.crop, args.width, args.height],
      [[[2, 2.5], [0.2, 0.7], [1, 1.5]], { x: 656, y: 0, w: 608, h: 1080 }, 1080, 1920]);
    await page.close();
  });

  test('a preview URL the shell never gives does not keep the video from loading', async () => {
    const page = await openWithBridge();
    await page.evaluate(() => { window.__kv.sourceHangs = true; PREVIEW_WAIT_MS.source = 300; });
    await pickVideo(page, 'p640.mp4');
    assert.equal(await page.evaluate(() => window.__kv.sourceCalls.length), 1);
    assert.match(await page.evaluate(() => S.src), /^blob:/);
    await page.close();
  });

  test('the output settings say whether the picture is kept; the save asks for a new one when told', async () => {
    const page = await openWithBridge();
    await pickVideo(page, 'p1080.mp4', { expectWidth: 1920 });
    await watch(page);
    const note = () => page.evaluate(() => ($('losslessNote').hidden ? null : $('losslessNote').textContent));
    const kept = '⚡ Kayıpsız — yeniden kodlama yok';
    await page.waitForFunction(() => !$('losslessNote').hidden);
    // 16:9 on a 16:9 source at its own size: the whole frame.
    assert.equal(await note(), kept);
    assert.equal(await page.evaluate(() => $('saveReencodeRow').hidden), false);
    await page.click('[data-ar="1/1"]');
    assert.equal(await note(), 'Yeniden kodlanacak: kırpma karenin tamamını almıyor');
    await page.click('[data-ar="source"]');
    assert.equal(await note(), kept);
    await page.click('.res-row button:text-is("720p")');
    assert.equal(await note(), 'Yeniden kodlanacak: çıkış boyutu kaynağınkinden farklı');
    await page.click('.res-row button[data-res="source"]');
    assert.equal(await note(), kept);
    await page.click('#saveReencode');
    assert.equal(await note(), 'Yeniden kodlanacak: yeniden kodlama seçildi');

    await plan(page, { result: { ok: true, name: 'hero.mp4', path: '/x/hero.mp4', lossless: false, reason: 'yeniden kodlama seçildi' } });
    await page.click('#saveBtn');
    await idle(page);
    await page.click('#saveReencode');
    assert.equal(await note(), kept);
    await plan(page, { result: { ok: true, name: 'hero (1).mp4', path: '/x/hero (1).mp4', lossless: true } });
    await page.click('#saveBtn');
    await idle(page);
    const s = await state(page);
    assert.deepEqual(s.kv.calls.map((c) => c.args.reencode), [true, false]);
    assert.deepEqual(s.w.toasts.filter((t) => t.startsWith('✓')), [
      '✓ Downloads → hero.mp4 · yeniden kodlandı: yeniden kodlama seçildi',
      '✓ Downloads → hero (1).mp4 · ⚡ kayıpsız',
    ]);
    // Asked once for the file, not at every change.
    assert.deepEqual(await page.evaluate(() => window.__kv.losslessCalls), [{ source: fileKey(mediaPath('p1080.mp4')) }]);
    await page.close();
  });

  test('"Kaynak" frames the whole picture of a source of none of the five ratios', async () => {
    const page = await openWithBridge();
    const note = () => page.evaluate(() => $('losslessNote').textContent);
    for (const [name, w, h] of [['p1920x800.mp4', 1920, 800], ['p1080x1920.mp4', 1080, 1920]]) {
      await page.click('[data-ar="16/9"]');
      await pickVideo(page, name, { expectWidth: w });
      await page.waitForFunction(() => !$('losslessNote').hidden);
      assert.notDeepEqual(await page.evaluate(() => S.crop), { x: 0, y: 0, w, h }, name);
      assert.equal(await note(), 'Yeniden kodlanacak: kırpma karenin tamamını almıyor', name);
      await page.click('[data-ar="source"]');
      assert.deepEqual(await page.evaluate(() => [S.crop, S.ar, document.querySelector('[data-ar="source"]').classList.contains('on')]),
        [{ x: 0, y: 0, w, h }, 'source', true], name);
      assert.equal(await note(), '⚡ Kayıpsız — yeniden kodlama yok', name);
      assert.deepEqual(await page.evaluate(() => outputDims()), { outW: w, outH: h, cropW: w, cropH: h }, name);
    }
    // The choice stays with the next file, which it frames whole as well.
    await pickVideo(page, 'p640.mp4', { expectWidth: 640 });
    assert.deepEqual(await page.evaluate(() => S.crop), { x: 0, y: 0, w: 640, h: 480 });
    await page.close();
  });

  test('what the shell says of a file counts for that file only, and says why it will be encoded anew', async () => {
    const page = await openWithBridge();
    // The first file's answer comes late, after the second file's.
    await page.evaluate(() => {
      window.__kv.lossless = (args) => (args.source.name === 'p640.mp4'
        ? { answer: { lossless: true }, holdMs: 1500 }
        : { answer: { lossless: false, reason: 'görüntü VP9 ile kodlanmış; yeniden kodlamadan yalnız H.264 ve HEVC kesilebilir' } });
    });
    await pickVideo(page, 'p640.mp4', { expectWidth: 640 });
    await pickVideo(page, 'p1080.mp4', { expectWidth: 1920 });
    await page.waitForFunction(() => window.__kv.losslessAnswered === 2, null, { timeout: 10000 });
    assert.deepEqual(await page.evaluate(() => [$('losslessNote').textContent, $('saveReencodeRow').hidden]), [
      'Yeniden kodlanacak: görüntü VP9 ile kodlanmış; yeniden kodlamadan yalnız H.264 ve HEVC kesilebilir', true]);

    // A shell that cannot tell: the reason is its error.
    await page.evaluate(() => { window.__kv.lossless = () => ({ error: 'kaynak video okunamadı: bozuk' }); });
    await pickVideo(page, 'p640.mp4', { expectWidth: 640 });
    await page.waitForFunction(() => $('losslessNote').textContent.includes('bozuk'));
    assert.equal(await page.evaluate(() => $('losslessNote').textContent), 'Yeniden kodlanacak: kaynak video okunamadı: bozuk');
    await page.close();
  });

  test('no script error was raised', () => {
    assert.deepEqual(browser.pageErrors.map(String), []);
  });
});
