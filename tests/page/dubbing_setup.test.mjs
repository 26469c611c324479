// Models and keys in the dubbing dialog against a stand-in host bridge: what is installed and
// saved, a download with its progress, stopped and taken up again, a model added from a file,
// keys saved, tried and removed, and what a start does while something is missing.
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

const BASE = 147951465;
const SMALL = 487601967;
const status = ({ base = true, small = false, partial = 0, anthropic = false, elevenlabs = false, extra = [] } = {}) => ({
  models: [
    { name: 'base', size: BASE, installed: base, partial: 0, path: '/h/.kavrinvideo/models/ggml-base.bin' },
    { name: 'small', size: SMALL, installed: small, partial, path: '/h/.kavrinvideo/models/ggml-small.bin' },
    ...extra,
  ],
  keys: { anthropic, elevenlabs },
  folder: '/h/.kavrinvideo/models',
});

// Opens the dialog with the shell telling `answer` about models and keys.
async function openDialog(answer) {
  const { page } = await openWithBridge(browser);
  await page.evaluate((a) => {
    window.__stub.autoAnswers.modeller = a;
    window.__stub.autoAnswers.durdur = { stopped: true };
  }, answer);
  await page.click('#dubBtn');
  await page.waitForFunction(() => window.__stub.autoAnswered >= 1 && $('keyAnthropicState').textContent !== '…');
  return page;
}

const setStatus = (page, answer) => page.evaluate((a) => { window.__stub.autoAnswers.modeller = a; }, answer);
const calls = async (page, name) => (await stub(page)).calls.filter((c) => c[0] === 'call' && c[1] === name).map((c) => c[2]);
const waitCall = (page, name, count = 1) => page.waitForFunction(
  ([n, k]) => window.__stub.calls.filter((c) => c[0] === 'call' && c[1] === n).length >= k, [name, count]);
// The next `modeller` answer has been drawn into the dialog.
const redrawn = async (page, before) => page.waitForFunction(
  (n) => window.__stub.calls.filter((c) => c[1] === 'modeller').length > n && window.__stub.pending.length === 0
    && !document.querySelector('#dubModels .model-row .stop:not([hidden])'), before);

const rowsView = (page) => page.evaluate(() => [...document.querySelectorAll('#dubModels .model-row')].map((r) => {
  const shown = (sel) => { const e = r.querySelector(sel); return !e.hidden && e.getClientRects().length > 0; };
  return {
    model: r.dataset.model,
    state: r.querySelector('.state').textContent,
    buttons: ['.get', '.stop', '.add'].filter(shown).map((s) => r.querySelector(s).textContent),
    stat: shown('.stat') ? r.querySelector('.stat').textContent : null,
    fill: shown('.bar') ? r.querySelector('.fill').style.width : null,
    note: r.querySelector('.note').textContent,
  };
}));
const row = async (page, model) => (await rowsView(page)).find((r) => r.model === model);
const missing = (page) => page.evaluate(() => ($('dubMissing').hidden ? null
  : { items: [...document.querySelectorAll('#dubMissing li')].map((li) => li.textContent),
    alert: $('dubMissing').classList.contains('alert'),
    offer: $('dubOfferDownload') ? $('dubOfferDownload').textContent : null }));
const keyView = (page, id) => page.evaluate((id) => ({
  state: $(id + 'State').textContent, value: $(id).value, type: $(id).type, note: $(id + 'Note').textContent,
  noteKind: $(id + 'Note').className, del: !$(id + 'Delete').disabled,
}), id);

describe('what is there', () => {
  test('installed and missing models, a download begun earlier, the keys, and what a run misses', async () => {
    const page = await openDialog(status({ partial: Math.ceil(SMALL * 0.4) }));
    assert.deepEqual(await rowsView(page), [
      { model: 'base', state: '✓ kurulu', buttons: [], stat: null, fill: null, note: '' },
      { model: 'small', state: '488 MB · 40% indi', buttons: ['⬇ İndir', 'Dosyadan ekle…'], stat: null, fill: null, note: '' },
    ]);
    assert.deepEqual(await keyView(page, 'keyAnthropic'),
      { state: 'yok', value: '', type: 'password', note: '', noteKind: 'key-note', del: false });
    assert.equal((await keyView(page, 'keyElevenlabs')).state, 'yok');
    // small is the model chosen at start
    assert.deepEqual(await missing(page), {
      items: [
        'small modeli kurulu değil (488 MB): "⬇ İndir" ile indirin ya da "Dosyadan ekle…" ile ekleyin.',
        'Çeviri anahtarı (Claude API) yok: "🔑 Anahtarlar" bölümüne yazıp kaydedin.',
      ],
      alert: false, offer: null,
    });
    await page.check('input[name=dubModel][value=base]');
    assert.deepEqual((await missing(page)).items, ['Çeviri anahtarı (Claude API) yok: "🔑 Anahtarlar" bölümüne yazıp kaydedin.']);
    await page.close();
  });

  test('a model the shell offers beyond the two gets a choice of its own', async () => {
    const page = await openDialog(status({ small: true, anthropic: true,
      extra: [{ name: 'for-tests-tiny', size: 575451, installed: false, partial: 0 }] }));
    assert.equal(await missing(page), null);
    const models = await page.evaluate(() => [...document.querySelectorAll('input[name=dubModel]')].map((i) => [i.value, i.parentElement.textContent]));
    assert.deepEqual(models, [['base', ' Hızlı (base)'], ['small', ' İsabetli (small)'], ['for-tests-tiny', ' for-tests-tiny']]);
    assert.equal((await row(page, 'for-tests-tiny')).state, '0.6 MB');
    await page.check('input[name=dubModel][value=for-tests-tiny]');
    assert.equal((await missing(page)).items.length, 1);
    await page.close();
  });
});

describe('a download', () => {
  test('progress with percent, rate and time left; stopped, taken up again, then installed', async () => {
    const page = await openDialog(status());
    await page.click('#dubModels [data-model=small] .get');
    await waitCall(page, 'model-indir');
    const [args] = await calls(page, 'model-indir');
    assert.match(args.job, /^model-/);
    assert.deepEqual({ ...args, job: 'j' }, { model: 'small', job: 'j' });
    const s = await stub(page);
    // subscribed before the call
    const order = s.calls.filter((c) => c[0] === 'listen' || c[1] === 'model-indir').map((c) => c[0] === 'listen' ? c[1] : c[1] + '@' + c[3]);
    assert.deepEqual(order, ['model-progress', 'model-indir@1']);
    assert.deepEqual(await row(page, 'small'), {
      model: 'small', state: 'indiriliyor', buttons: ['⏹ Durdur'], stat: '0% · 0.0 MB/s · kalan —', fill: '0%', note: '',
    });
    // Progress redraws texts only: the row and its stop button under the pointer stay in place.
    await page.evaluate(() => {
      window.__moves = 0;
      const elements = (nodes) => [...nodes].filter((n) => n.nodeType === Node.ELEMENT_NODE).length;
      new MutationObserver((records) => {
        for (const r of records) window.__moves += elements(r.addedNodes) + elements(r.removedNodes);
      }).observe($('dubModels'), { childList: true, subtree: true });
    });
    // Another model's line is not this one's.
    await page.evaluate((total) => {
      window.__stub.emit('model-progress', { model: 'base', done: 5, total: 10, rate: 1, eta: 5 });
      window.__stub.emit('model-progress', { model: 'small', done: Math.ceil(total / 2), total, rate: 12500000, eta: 3725 });
    }, SMALL);
    assert.deepEqual(await row(page, 'small'), {
      model: 'small', state: 'indiriliyor', buttons: ['⏹ Durdur'], stat: '50% · 12.5 MB/s · kalan 1:02:05', fill: '50%', note: '',
    });
    assert.equal(await page.evaluate(() => window.__moves), 0);
    // The other model cannot start a download of its own meanwhile.
    assert.equal(await page.locator('#dubModels [data-model=base] .get').count(), 1);

    await page.click('#dubModels [data-model=small] .stop');
    await waitCall(page, 'durdur');
    assert.deepEqual(await calls(page, 'durdur'), [{ job: args.job }]);
    assert.equal(await page.locator('#dubModels [data-model=small] .stop').isDisabled(), true);
    await setStatus(page, status({ partial: Math.ceil(SMALL / 2) }));
    const asked = (await calls(page, 'modeller')).length;
    await page.evaluate(() => window.__stub.fail('HATA: Durduruldu.\n', 'stopped'));
    await redrawn(page, asked);
    assert.deepEqual(await row(page, 'small'), {
      model: 'small', state: '488 MB · 50% indi', buttons: ['⬇ İndir', 'Dosyadan ekle…'], stat: null, fill: null,
      note: 'Durduruldu; "⬇ İndir" kaldığı yerden sürdürür.',
    });
    assert.deepEqual((await stub(page)).listeners, 0);

    await page.click('#dubModels [data-model=small] .get');
    await waitCall(page, 'model-indir', 2);
    await setStatus(page, status({ small: true }));
    const asked2 = (await calls(page, 'modeller')).length;
    await page.evaluate(() => window.__stub.answer({ model: 'small', path: '/h/.kavrinvideo/models/ggml-small.bin', size: 487601967, verified: true }));
    await redrawn(page, asked2);
    assert.deepEqual(await row(page, 'small'), {
      model: 'small', state: '✓ kurulu', buttons: [], stat: null, fill: null, note: '✓ İndirildi ve doğrulandı',
    });
    assert.deepEqual((await stub(page)).toasts.at(-1), '✓ small modeli hazır');
    await page.close();
  });

  test('a failed download says why, in the row', async () => {
    const page = await openDialog(status());
    await page.click('#dubModels [data-model=small] .get');
    await waitCall(page, 'model-indir');
    const asked = (await calls(page, 'modeller')).length;
    const why = 'HATA: İndirilen small modeli doğrulanamadı (SHA-1 aaaa, beklenen 5535); dosya silindi. Yeniden indirmeyi deneyin.\n';
    await page.evaluate((w) => window.__stub.fail(w, 'program-failed'), why);
    await redrawn(page, asked);
    const r = await row(page, 'small');
    assert.deepEqual([r.note, r.buttons], [why, ['⬇ İndir', 'Dosyadan ekle…']]);
    assert.equal(await page.evaluate(() => document.querySelector('[data-model=small] .note').className), 'note err');
    assert.equal((await stub(page)).toasts.at(-1), 'Model indirilemedi');
    await page.close();
  });
});

describe('a model from a file', () => {
  test('the chooser asks for a model file; cancelled, refused and taken', async () => {
    const page = await openDialog(status());
    const add = '#dubModels [data-model=small] .add';
    await page.evaluate(() => window.__stub.chooseAnswers.push({ value: null }));
    await page.click(add);
    await page.waitForFunction(() => window.__stub.calls.some((c) => c[0] === 'choose'));
    assert.deepEqual((await stub(page)).calls.filter((c) => c[0] === 'choose').map((c) => c[1]),
      [{ multiple: false, directory: false, filters: [{ name: 'Whisper modeli', extensions: ['bin'] }] }]);

    await page.evaluate(() => window.__stub.chooseAnswers.push({ value: '/home/k/İndirilenler/ggml-small.bin' }));
    await page.click(add);
    await waitCall(page, 'model-ekle');
    assert.deepEqual(await calls(page, 'model-ekle'), [{ path: '/home/k/İndirilenler/ggml-small.bin', model: 'small' }]);
    assert.equal((await row(page, 'small')).state, 'ekleniyor…');
    let asked = (await calls(page, 'modeller')).length;
    await page.evaluate(() => window.__stub.fail('HATA: Bu bir Whisper model dosyası (ggml) değil: /home/k/x.bin (ggml imzası yok)\n'));
    await redrawn(page, asked);
    assert.equal((await row(page, 'small')).note,
      'Eklenemedi: HATA: Bu bir Whisper model dosyası (ggml) değil: /home/k/x.bin (ggml imzası yok)\n');

    await page.evaluate(() => window.__stub.chooseAnswers.push({ value: '/home/k/q5.bin' }));
    await page.click(add);
    await waitCall(page, 'model-ekle', 2);
    await setStatus(page, status({ small: true }));
    asked = (await calls(page, 'modeller')).length;
    await page.evaluate(() => window.__stub.answer({ model: 'small', path: '/h/ggml-small.bin', size: 10, verified: false }));
    await redrawn(page, asked);
    assert.deepEqual(await row(page, 'small'), {
      model: 'small', state: '✓ kurulu', buttons: [], stat: null, fill: null, note: 'Eklendi (bilinmeyen sürüm, doğrulanamadı)',
    });
    await page.close();
  });
});

describe('keys', () => {
  test('typed, saved and tried; the field is emptied and the page keeps no key', async () => {
    const page = await openDialog(status());
    const KEY = 'sk-ant-page-test-0000';
    await page.click('#keyAnthropicSave');
    assert.equal((await keyView(page, 'keyAnthropic')).note, 'Önce anahtarı yazın.');
    assert.deepEqual(await calls(page, 'anahtar-kaydet'), []);

    await page.fill('#keyAnthropic', '  ' + KEY + '  ');
    await page.click('#keyAnthropicTest');
    await waitCall(page, 'anahtar-kaydet');
    assert.deepEqual(await calls(page, 'anahtar-kaydet'), [{ service: 'anthropic', key: KEY }]);
    await page.evaluate(() => window.__stub.answer({ service: 'anthropic', saved: true }));
    await waitCall(page, 'anahtar-sina');
    assert.deepEqual(await calls(page, 'anahtar-sina'), [{ service: 'anthropic' }]);
    assert.deepEqual(await keyView(page, 'keyAnthropic'),
      { state: 'kayıtlı', value: '', type: 'password', note: 'Sınanıyor…', noteKind: 'key-note', del: false });
    await page.evaluate(() => window.__stub.answer({ service: 'anthropic', ok: true }));
    await page.waitForFunction(() => $('keyAnthropicNote').textContent === '✓ Anahtar çalışıyor');
    assert.deepEqual(await keyView(page, 'keyAnthropic'),
      { state: 'kayıtlı', value: '', type: 'password', note: '✓ Anahtar çalışıyor', noteKind: 'key-note ok', del: true });
    assert.equal(await page.evaluate((k) => document.documentElement.outerHTML.includes(k), KEY), false);
    // The key missing from the list of what a run needs is gone.
    assert.deepEqual((await missing(page)).items.length, 1);

    // Tried again, the saved key fails: the service's words, as the shell gives them.
    await page.click('#keyAnthropicTest');
    await waitCall(page, 'anahtar-sina', 2);
    await page.evaluate(() => window.__stub.fail('HATA: Claude API anahtarı çalışmıyor (HTTP 401): invalid x-api-key\n', 'program-failed'));
    await page.waitForFunction(() => $('keyAnthropicNote').className === 'key-note err');
    assert.equal((await keyView(page, 'keyAnthropic')).note, 'HATA: Claude API anahtarı çalışmıyor (HTTP 401): invalid x-api-key\n');

    await page.click('#keyAnthropicDelete');
    await waitCall(page, 'anahtar-sil');
    assert.deepEqual(await calls(page, 'anahtar-sil'), [{ service: 'anthropic' }]);
    await page.evaluate(() => window.__stub.answer({ service: 'anthropic', saved: false }));
    await page.waitForFunction(() => $('keyAnthropicState').textContent === 'yok');
    assert.deepEqual(await keyView(page, 'keyAnthropic'),
      { state: 'yok', value: '', type: 'password', note: 'Silindi.', noteKind: 'key-note', del: false });
    await page.close();
  });

  test('Enter saves; a refused save keeps the typed key for another try', async () => {
    const page = await openDialog(status());
    await page.fill('#keyElevenlabs', 'el-key');
    await page.press('#keyElevenlabs', 'Enter');
    await waitCall(page, 'anahtar-kaydet');
    assert.deepEqual(await calls(page, 'anahtar-kaydet'), [{ service: 'elevenlabs', key: 'el-key' }]);
    await page.evaluate(() => window.__stub.fail('anahtar yazılamadı: No space left on device (os error 28)', 'io'));
    await page.waitForFunction(() => $('keyElevenlabsNote').className === 'key-note err');
    assert.deepEqual(await keyView(page, 'keyElevenlabs'), {
      state: 'yok', value: 'el-key', type: 'password', note: 'Kaydedilemedi: anahtar yazılamadı: No space left on device (os error 28)',
      noteKind: 'key-note err', del: false,
    });
    await page.close();
  });
});

describe('starting with something missing', () => {
  async function pickVideo(page) {
    await page.evaluate(() => window.__stub.chooseAnswers.push({ value: '/tmp/film.mov' }));
    await page.click('#dubPick');
    await page.waitForFunction(() => !$('dubStart').disabled);
  }

  test('no run; the list is marked and the download offered, which then starts the run', async () => {
    const page = await openDialog(status({ anthropic: true }));
    await pickVideo(page);
    await page.click('#dubStart');
    await page.waitForFunction(() => !!$('dubOfferDownload'));
    assert.deepEqual(await missing(page), {
      items: ['small modeli kurulu değil (488 MB): "⬇ İndir" ile indirin ya da "Dosyadan ekle…" ile ekleyin.'],
      alert: true, offer: '⬇ small modelini indir ve başlat',
    });
    assert.deepEqual(await calls(page, 'dublaj'), []);
    assert.equal((await stub(page)).toasts.at(-1), 'Dublaj için eksikler var');

    await page.click('#dubOfferDownload');
    await waitCall(page, 'model-indir');
    await setStatus(page, status({ small: true, anthropic: true }));
    await page.evaluate(() => window.__stub.answer({ model: 'small', verified: true }));
    await waitCall(page, 'dublaj');
    const [run] = await calls(page, 'dublaj');
    assert.deepEqual([run.video, run.model], ['/tmp/film.mov', 'small']);
    assert.equal(await missing(page), null);
    await page.close();
  });

  test('a missing key holds the run back with no offer; voicing an existing translation needs neither', async () => {
    const page = await openDialog(status({ small: false, base: false }));
    await page.evaluate(() => { window.__stub.autoAnswers.ceviri = { srt: '/tmp/film.turkce.srt' }; });
    await page.check('input[name=dubModel][value=base]');
    await pickVideo(page);
    await page.waitForFunction(() => $('dubReuse').checked && !$('dubReuseWrap').hidden);
    await page.click('#dubStart');
    await waitCall(page, 'dublaj');
    assert.equal((await calls(page, 'dublaj'))[0].reuse, true);
    await page.evaluate(() => window.__stub.answer({ ok: true, outputs: [] }));
    await page.waitForFunction(() => !$('dubStart').disabled);

    await page.uncheck('#dubReuse');
    await setStatus(page, status({ base: true }));
    await page.click('#dubClose');
    await page.click('#dubBtn'); // reopening asks again
    await page.waitForFunction(() => $('dubMissing').querySelectorAll('li').length === 1);
    await page.click('#dubStart');
    assert.deepEqual(await missing(page), {
      items: ['Çeviri anahtarı (Claude API) yok: "🔑 Anahtarlar" bölümüne yazıp kaydedin.'], alert: true, offer: null,
    });
    assert.equal((await calls(page, 'dublaj')).length, 1);
    await page.close();
  });

  test('when the shell cannot tell, runs go as before', async () => {
    const { page } = await openWithBridge(browser);
    await page.evaluate(() => { window.__stub.autoAnswers.modeller = () => { throw Object.assign(new String('python başlatılamadı'), { code: 'start-failed' }); }; });
    await page.click('#dubBtn');
    await page.waitForFunction(() => window.__stub.autoAnswered >= 1);
    await pickVideo(page);
    await page.click('#dubStart');
    await waitCall(page, 'dublaj');
    assert.equal(await missing(page), null);
    await page.close();
  });
});
