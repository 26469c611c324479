// Downloads save bridge: free names through the bridge, the write, the toasts, and the
// fall-back to the browser download when the bridge refuses or is not there.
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

const IN_DOWNLOADS = { base: 'downloads' };

// Saves a few bytes through the page's global dlBlob and waits for it to settle.
const save = (page, name, bytes = [1, 2, 3]) => page.evaluate(
  ([name, bytes]) => dlBlob(new Blob([new Uint8Array(bytes)], { type: 'video/mp4' }), name), [name, bytes]);

describe('uniqueName', () => {
  test('the number goes before the last extension; a leading dot is no extension', async () => {
    const { page } = await openWithBridge(browser);
    await page.evaluate(() => { window.__stub.forbidDot = false; });
    const cases = [
      [[], 'hero.mp4', 'hero.mp4'],
      [['hero.mp4'], 'hero.mp4', 'hero (1).mp4'],
      [['hero.mp4', 'hero (1).mp4'], 'hero.mp4', 'hero (2).mp4'],
      [['hero.mp4', 'hero (2).mp4'], 'hero.mp4', 'hero (1).mp4'],
      [['a.b.mp4'], 'a.b.mp4', 'a.b (1).mp4'],
      [['clip'], 'clip', 'clip (1)'],
      [['clip.'], 'clip.', 'clip (1).'],
      [['.hidden'], '.hidden', '.hidden (1)'],
      [['.hidden.mp4'], '.hidden.mp4', '.hidden (1).mp4'],
    ];
    for (const [existing, name, want] of cases) {
      const got = await page.evaluate(async ([existing, name]) => {
        const st = window.__stub;
        st.existing = new Set(existing);
        st.calls = [];
        const result = await uniqueName(name);
        return { result, asked: st.calls.map((c) => [c[0], c[1], c[2]]) };
      }, [existing, name]);
      assert.equal(got.result, want, `${name} with ${existing}`);
      // Asked in order, the bare name first, always relative to Downloads; nothing written.
      assert.equal(got.asked[0][1], name);
      assert.equal(got.asked.at(-1)[1], want);
      for (const [op, , options] of got.asked) assert.deepEqual([op, options], ['exists', IN_DOWNLOADS]);
    }
    await page.close();
  });
});

describe('dlBlob inside the application', () => {
  test('writes the bytes under the first free name and says where', async () => {
    const { page, consoleErrors } = await openWithBridge(browser);
    assert.equal(await page.evaluate(() => document.title), 'KavrinVideo');
    await page.evaluate(() => { window.__stub.existing = new Set(['hero.mp4']); });
    await save(page, 'hero.mp4', [0, 7, 255, 42]);
    await save(page, 'hero.mp4', [9]);
    const s = await stub(page);
    assert.deepEqual(s.writes, [
      { name: 'hero (1).mp4', options: IN_DOWNLOADS, kind: '[object Uint8Array]', bytes: [0, 7, 255, 42] },
      { name: 'hero (2).mp4', options: IN_DOWNLOADS, kind: '[object Uint8Array]', bytes: [9] },
    ]);
    assert.deepEqual(s.toasts, ['✓ Downloads → hero (1).mp4', '✓ Downloads → hero (2).mp4']);
    assert.equal(await page.locator('#toast').textContent(), '✓ Downloads → hero (2).mp4');
    assert.deepEqual(s.anchors, [], 'no browser download');
    assert.deepEqual(consoleErrors, []);
    await page.close();
  });

  test('overlapping saves never choose the same name', async () => {
    const { page } = await openWithBridge(browser);
    await page.evaluate(() => Promise.all([
      dlBlob(new Blob([new Uint8Array([1])]), 'hero.mp4'),
      dlBlob(new Blob([new Uint8Array([2])]), 'hero.mp4'),
      dlBlob(new Blob([new Uint8Array([3])]), 'hero.mp4'),
    ]));
    const s = await stub(page);
    assert.deepEqual(s.writes.map((w) => [w.name, w.bytes]),
      [['hero.mp4', [1]], ['hero (1).mp4', [2]], ['hero (2).mp4', [3]]]);
    await page.close();
  });

  test('a refused or failing call: console record, the error toast, the browser form once', async () => {
    const cases = [
      {
        why: 'write fails',
        setup: (st) => { st.writeFail = 'No space left on device (os error 28)'; },
        name: 'hero.mp4',
        toast: 'Kaydetme hatası: No space left on device (os error 28)',
        ops: ['exists', 'write'],
      },
      {
        why: 'name outside the scope',
        setup: () => {},
        name: '.hidden.mp4',
        toast: 'Kaydetme hatası: forbidden path: /home/kullanici/Downloads/.hidden.mp4',
        ops: ['exists'],
      },
      {
        why: 'the name and all 999 numbered names are taken',
        setup: (st) => { st.allTaken = true; },
        name: 'hero.mp4',
        toast: 'Kaydetme hatası: boş ad kalmadı: Downloads klasöründe hero.mp4 ve hero (1).mp4 … hero (999).mp4 zaten var',
        ops: ['exists', ...Array(999).fill('exists')],
      },
    ];
    for (const c of cases) {
      const { page, consoleErrors } = await openWithBridge(browser);
      await page.evaluate(`(${c.setup})(window.__stub)`);
      // Settles without an error reaching the caller.
      assert.equal(await page.evaluate((n) => dlBlob(new Blob([new Uint8Array([5])]), n).then(() => 'settled'), c.name),
        'settled', c.why);
      const s = await stub(page);
      assert.deepEqual(s.toasts, [c.toast], c.why);
      assert.deepEqual(s.calls.map((x) => x[0]), c.ops, c.why);
      assert.deepEqual(s.writes, [], `${c.why}: nothing written`);
      assert.deepEqual(s.anchors, [{ download: c.name, blob: true }], `${c.why}: browser form once`);
      assert.equal(consoleErrors.length, 1, c.why);
      assert.ok(consoleErrors[0].includes('Kaydetme hatası'), consoleErrors[0]);
      if (c.why === 'write fails') {
        // The next save starts afresh.
        await page.evaluate(() => { window.__stub.writeFail = null; });
        await save(page, 'hero.mp4');
        assert.deepEqual((await stub(page)).writes.map((w) => w.name), ['hero.mp4']);
      }
      await page.close();
    }
  });
});

describe('without the file namespace', () => {
  for (const [label, namespaces] of [['no bridge', []], ['bridge without files', ALL.filter((n) => n !== 'files')]]) {
    test(`${label}: the browser download as before`, async () => {
      const { page } = await openWithBridge(browser, namespaces);
      assert.equal(await page.evaluate(() => typeof uniqueName), 'undefined');
      await save(page, 'hero.mp4');
      const s = await stub(page);
      assert.deepEqual(s.anchors, [{ download: 'hero.mp4', blob: true }]);
      assert.deepEqual(s.calls, []);
      assert.deepEqual(s.toasts, []);
      await page.close();
    });
  }
});
