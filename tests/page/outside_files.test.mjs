// Videos from outside the page inside the application: a drop from another program and a
// video named on the command line reach the page as the shell's descriptions; the overlay
// follows what the shell says a drag carries; the latest pick or drop wins whatever order
// the shell answers in; and a save cuts the video the editing state came from. The shell is
// the stand-in bridge; the shell's messages come as the bridge script hands them on, as
// 'kavrin-drag' and 'kavrin-open' events on the document.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { mediaPath } from '../fixtures/page_media.mjs';
import { ALL, openWithBridge, stub } from './bridge_stub.mjs';
import { startBrowser, statusOf } from './harness.mjs';

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser.close(); });

const mediaUrl = (name) => `${browser.base}/media/${name}`;

// The shell's description of a file: what a File would report, and the preview's URL.
function described(media, overrides = {}) {
  const st = fs.statSync(mediaPath(media));
  return {
    name: path.basename(media), size: st.size, lastModified: Math.floor(st.mtimeMs),
    type: media.endsWith('.webm') ? 'video/webm' : 'video/mp4', url: mediaUrl(media), ...overrides,
  };
}

const key = (d) => ({ name: d.name, size: d.size, lastModified: d.lastModified });

const fromShell = (page, type, detail) =>
  page.evaluate(([type, detail]) => document.dispatchEvent(new CustomEvent(type, { detail })), [type, detail]);

// A drag from another program as the page sees it: a link, no Files.
const linkDrag = (page, event, target = 'body') => page.evaluate(([event, target]) => {
  const dt = new DataTransfer();
  dt.setData('text/uri-list', 'file:///home/kullanici/Videolar/film.mp4');
  const e = new DragEvent(event, { bubbles: true, cancelable: true, dataTransfer: dt });
  document.querySelector(target).dispatchEvent(e);
  return { prevented: e.defaultPrevented, overlay: document.body.classList.contains('dragover') };
}, [event, target]);

const loaded = (page, width) => page.waitForFunction((w) => S.vw === w && S.dur > 0, width, { timeout: 15000 });

// Picks a test file through the file input; the stand-in shell's `kaynak` answer stays pending.
async function pickPending(page, media) {
  const before = (await stub(page)).pending;
  await page.setInputFiles('#pick', mediaPath(media));
  await page.waitForFunction((n) => window.__stub.pending.length > n, before);
}

describe('files from the shell', () => {
  test('a drop from another program: overlay while it is over the window, then the description loads as is', async () => {
    const { page } = await openWithBridge(browser, ALL);
    // A huge file: the page takes the shell's word for it and never reads it.
    const big = described('p640.mp4', { name: 'çekim 4K.mov', size: 4 * 1024 ** 3, type: 'video/quicktime' });
    await fromShell(page, 'kavrin-drag', { files: true });
    assert.deepEqual(await linkDrag(page, 'dragenter'), { prevented: true, overlay: true });
    assert.deepEqual(await linkDrag(page, 'dragover', '#tl'), { prevented: true, overlay: true });
    await fromShell(page, 'kavrin-open', { drop: true, files: [big] });
    // The web view's own drop follows the shell's; it must not navigate or report a missing file.
    assert.deepEqual(await linkDrag(page, 'drop'), { prevented: true, overlay: false });
    await loaded(page, 640);
    const got = await page.evaluate(() => ({ src: S.src, label: S.srcLabel, v: v.src, file: previewState.loadedFile }));
    assert.deepEqual(got, { src: big.url, label: 'çekim 4K.mov', v: big.url, file: key(big) });
    assert.deepEqual((await stub(page)).calls.filter((c) => c[1] === 'kaynak'), [], 'the shell was not asked again');
    // The sound's envelope and the strip's frames are asked for, of the described file.
    assert.deepEqual((await stub(page)).calls.filter((c) => c[1] === 'dalga').map((c) => c[2].source), [key(big)]);
    await page.waitForFunction(() => frameState.overview);
    assert.deepEqual([...new Set((await stub(page)).calls.filter((c) => c[1] === 'kareler').map((c) => c[2].source.name))],
      [big.name]);
    // The save names the described file.
    await page.click('#saveBtn');
    await page.waitForFunction(() => window.__stub.calls.some((c) => c[1] === 'kaydet'));
    const save = (await stub(page)).calls.find((c) => c[1] === 'kaydet');
    assert.deepEqual(save[2].source, key(big));
    await page.close();
  });

  test('what the shell hands over that does not load, and a video named on the command line', async () => {
    const { page } = await openWithBridge(browser, ALL);
    const cases = [
      [{ drop: true, files: [{ name: 'belge.pdf', type: 'application/pdf' }] }, 'video dosyası değil: application/pdf'],
      [{ drop: true, files: [{ name: 'notlar', type: '' }] }, 'video dosyası değil: notlar'],
      [{ drop: true, files: [] }, 'dosya alınamadı'],
      [{ error: 'video açılamadı: "/yok/film.mp4" (böyle bir dosya yok)' },
        'video açılamadı: "/yok/film.mp4" (böyle bir dosya yok)'],
    ];
    for (const [offer, text] of cases) {
      await fromShell(page, 'kavrin-open', offer);
      assert.deepEqual(await statusOf(page), { text, cls: 'status err' }, JSON.stringify(offer));
    }
    assert.equal(await page.evaluate(() => S.src), '');
    // Opened as if picked: the picker's rule, which applies no video test of its own.
    await fromShell(page, 'kavrin-open', { files: [described('p320.webm', { name: 'kayit', type: '' })] });
    await loaded(page, 320);
    assert.equal(await page.evaluate(() => S.srcLabel), 'kayit');
    await page.close();
  });

  test('only a drag that carries files shows the overlay, and nothing of a drag outlives it', async () => {
    const { page } = await openWithBridge(browser, ALL);
    // A link or text from another program: the shell says it carries no files.
    await fromShell(page, 'kavrin-drag', { files: false });
    assert.deepEqual(await linkDrag(page, 'dragenter'), { prevented: false, overlay: false });
    // A file drag that leaves the window: the shell takes the overlay down with it.
    await fromShell(page, 'kavrin-drag', { files: true });
    assert.deepEqual(await linkDrag(page, 'dragenter', '#tl'), { prevented: true, overlay: true });
    await fromShell(page, 'kavrin-drag', { files: false });
    assert.equal(await page.evaluate(() => document.body.classList.contains('dragover')), false);
    assert.deepEqual(await linkDrag(page, 'dragenter'), { prevented: false, overlay: false });
    // After a drop, the next link drag is left alone until the shell says otherwise.
    await fromShell(page, 'kavrin-drag', { files: true });
    await fromShell(page, 'kavrin-open', { drop: true, files: [described('p640.mp4')] });
    await linkDrag(page, 'drop');
    assert.deepEqual(await linkDrag(page, 'dragenter'), { prevented: false, overlay: false });
    assert.notEqual((await statusOf(page)).text, 'dosya alınamadı');
    await page.close();
  });
});

describe('the latest pick or drop wins', () => {
  test('two quick picks whose answers come back the other way round', async () => {
    const { page } = await openWithBridge(browser, ALL);
    await pickPending(page, 'p640.mp4');
    await pickPending(page, 'p320.webm');
    // The second pick's answer first, then the first's; every reaction to both has run once
    // the next task starts.
    await page.evaluate(async ([first, second]) => {
      const [a, b] = window.__stub.pending.splice(0, 2);
      b.resolve({ url: second });
      a.resolve({ url: first });
      await new Promise((r) => setTimeout(r, 0));
    }, [mediaUrl('p640.mp4'), mediaUrl('p320.webm')]);
    assert.deepEqual(await page.evaluate(() => [S.src, S.srcLabel]), [mediaUrl('p320.webm'), 'p320.webm']);
    await loaded(page, 320);
    await page.close();
  });

  test('a drop while a pick waits for the shell, and a pick refused by the shell after a drop', async () => {
    const { page } = await openWithBridge(browser, ALL);
    await pickPending(page, 'p640.mp4');
    await fromShell(page, 'kavrin-open', { drop: true, files: [described('p320.webm')] });
    await page.evaluate(async (url) => {
      window.__stub.pending.shift().resolve({ url });
      await new Promise((r) => setTimeout(r, 0));
    }, mediaUrl('p640.mp4'));
    assert.equal(await page.evaluate(() => S.srcLabel), 'p320.webm');
    await loaded(page, 320);

    // A pick the shell does not know falls back to the page's own object URL, and still
    // loses to a drop that came after it.
    await pickPending(page, 'p1080.mp4');
    await fromShell(page, 'kavrin-open', { drop: true, files: [described('p640.mp4')] });
    await page.evaluate(async () => {
      window.__stub.pending.shift().reject(Object.assign(new String('bilinmiyor'), { code: 'source-unknown' }));
      await new Promise((r) => setTimeout(r, 0));
    });
    assert.equal(await page.evaluate(() => S.srcLabel), 'p640.mp4');
    await loaded(page, 640);
    await page.close();
  });
});

describe('the save cuts the video the editing state came from', () => {
  test('a new source that cannot be shown keeps the old one for the save, until a size is typed for it', async () => {
    const { page } = await openWithBridge(browser, ALL);
    const first = described('p640.mp4');
    const hevc = described('hevc.mp4', { name: 'kamera.mp4' });
    await fromShell(page, 'kavrin-open', { drop: true, files: [first] });
    await loaded(page, 640);
    await page.click('#addClip');
    const saveSource = async () => {
      await page.evaluate(() => { window.__stub.calls = []; });
      await page.click('#saveBtn');
      await page.waitForFunction(() => window.__stub.calls.some((c) => c[1] === 'kaydet'));
      const call = (await stub(page)).calls.find((c) => c[1] === 'kaydet');
      await page.evaluate(() => window.__stub.answer({ ok: true, name: 'hero.mp4', path: '/x/hero.mp4' }));
      await page.waitForFunction(() => !$('saveBtn').disabled);
      return call[2].source;
    };

    // This browser cannot decode HEVC: the first video's clips, crop and file stay together.
    await fromShell(page, 'kavrin-open', { drop: true, files: [hevc] });
    await page.waitForFunction(() => $('fix').classList.contains('on'), null, { timeout: 15000 });
    assert.deepEqual(await page.evaluate(() => [S.vw, S.clips.length]), [640, 1]);
    assert.deepEqual(await saveSource(), key(first));

    // A size typed for the shown source makes the editing state its own, and so the save.
    await page.click('#fixApply');
    assert.deepEqual(await saveSource(), key(hevc));

    // A load under way does not change what a save cuts until its metadata arrives. Only
    // microtasks run between the offer and the look, so no metadata can come in between.
    const third = described('p320.webm');
    const during = await page.evaluate(async (third) => {
      document.dispatchEvent(new CustomEvent('kavrin-open', { detail: { drop: true, files: [third] } }));
      for (let i = 0; i < 5; i++) await Promise.resolve();
      return { src: S.src, file: previewState.loadedFile };
    }, third);
    assert.deepEqual(during, { src: third.url, file: key(hevc) });
    await loaded(page, 320);
    assert.deepEqual(await page.evaluate(() => previewState.loadedFile), key(third));
    await page.close();
  });
});

test('no script error was raised', () => {
  assert.deepEqual(browser.pageErrors.map(String), []);
});
