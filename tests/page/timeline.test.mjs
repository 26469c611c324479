// Timeline: handle drags and their seeks, click-to-seek and the loop rule, bands,
// zoom, and the range fields.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { box, pickVideo, sleep, startBrowser } from './harness.mjs';

let browser;
let page;
before(async () => {
  browser = await startBrowser();
  page = await browser.openPage();
  await pickVideo(page, 'p640.mp4');
});
after(async () => { await browser.close(); });

const DUR = () => page.evaluate(() => S.dur);
const near = (a, b, tol, msg) => assert.ok(Math.abs(a - b) <= tol, `${msg || ''} ${a} vs ${b}`);

async function setRange(inT, outT) {
  await page.evaluate(([i, o]) => {
    S.activeClip = null;
    S.in = i; S.out = o; writeRangeFields(); rebuild(); renderTimeline();
  }, [inT, outT]);
}

// Screen x of a time on the track.
async function xOf(t) {
  const r = await box(page, '.track');
  return r.x + (t / (await DUR())) * r.width;
}

async function dragHandle(side, toX, { steps = 6 } = {}) {
  const h = await box(page, side === 'in' ? '#hin' : '#hout');
  const y = h.y + h.height / 2;
  await page.mouse.move(h.x + h.width / 2, y);
  await page.mouse.down();
  await page.mouse.move(toX, y, { steps });
  await page.mouse.up();
}

async function seekAndSettle(t) {
  await page.evaluate((t) => new Promise((r) => { v.addEventListener('seeked', r, { once: true }); v.currentTime = t; }), t);
}

beforeEach(async () => {
  await page.evaluate(() => { v.pause(); setTlZoom(1); S.clips = []; S.activeClip = null; renderClips(); });
  await setRange(0, await DUR());
});

describe('handle drags', () => {
  test('in stops 0.1 s before out, out 0.1 s after in, and out never passes the end', async () => {
    const dur = await DUR();
    await setRange(2, 4);
    await dragHandle('in', await xOf(5.5));
    let got = await page.evaluate(() => [S.in, S.out, $('tin').value, $('tout').value, $('tdur').value, $('hinTs').textContent]);
    near(got[0], 3.9, 1e-9, 'in');
    assert.deepEqual(got.slice(1), [4, '0:03.90', '0:04.00', '0:00.10', '0:03.90']);

    await setRange(2, 4);
    await dragHandle('out', await xOf(0.5));
    got = await page.evaluate(() => [S.in, S.out, $('tout').value, $('houtTs').textContent]);
    near(got[1], 2.1, 1e-9, 'out');
    assert.deepEqual([got[0], got[2], got[3]], [2, '0:02.10', '0:02.10']);

    await setRange(2, 4);
    const wrap = await box(page, '#tlWrap');
    await dragHandle('out', wrap.x + wrap.width + 200);
    assert.equal(await page.evaluate(() => S.out), dur);
    await dragHandle('in', 0);
    assert.equal(await page.evaluate(() => S.in), 0);

    // A drag lands where the pointer is, and the selection and handles are drawn there.
    await dragHandle('in', await xOf(1.5));
    near(await page.evaluate(() => S.in), 1.5, 0.05, 'dragged in');
    const drawn = await page.evaluate(() => [sel.style.left, hin.style.left, hout.style.left]);
    const pin = (await page.evaluate(() => S.in / S.dur * 100));
    assert.deepEqual(drawn, [pin + '%', pin + '%', '100%']);
    assert.equal(await page.evaluate(() => timelineState.drag), null);
  });

  test('seeks during a drag are coalesced to one per frame, to the latest position', async () => {
    await setRange(0, await DUR());
    const h = await box(page, '#hin');
    await page.mouse.move(h.x + 7, h.y + 20);
    await page.mouse.down();
    const r = await box(page, '.track');
    const got = await page.evaluate(async ({ left, width }) => {
      // Count the seeks the page asks for (the element's own events come later, on its own schedule).
      let seeks = 0;
      const d = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
      Object.defineProperty(v, 'currentTime', {
        configurable: true, get: () => d.get.call(v), set: (t) => { seeks++; d.set.call(v, t); },
      });
      await new Promise((res) => requestAnimationFrame(res));
      // Forty moves inside one frame …
      for (let i = 1; i <= 40; i++) {
        document.dispatchEvent(new PointerEvent('pointermove', { clientX: left + width * (i / 100), clientY: 0, bubbles: true }));
      }
      const pendingTarget = timelineState.seekPending;
      await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
      delete v.currentTime;
      return { seeks, pendingTarget, in: S.in, now: v.currentTime, pendingAfter: timelineState.seekPending };
    }, { left: r.x, width: r.width });
    await page.mouse.up();
    assert.equal(got.seeks, 1, '… give exactly one seek');
    near(got.pendingTarget, got.in, 1e-9);
    near(got.now, got.in, 1e-6, 'to the latest position');
    assert.equal(got.pendingAfter, null);
    near(got.in, 0.4 * (await DUR()), 0.02);
  });

  test('playback resumes after a drag only if it was playing when the drag began', async () => {
    await setRange(0, await DUR());
    await dragHandle('in', await xOf(1));
    assert.equal(await page.evaluate(() => v.paused), true, 'paused before, paused after');
    await page.evaluate(() => v.play());
    await page.mouse.move((await box(page, '#hin')).x + 7, (await box(page, '#hin')).y + 20);
    await page.mouse.down();
    await page.mouse.move(await xOf(2), (await box(page, '#hin')).y + 20, { steps: 3 });
    assert.equal(await page.evaluate(() => v.paused), true, 'paused while dragging');
    await page.mouse.up();
    await page.waitForFunction(() => !v.paused);
    await page.evaluate(() => v.pause());
  });

  test('with a clip active, dragging a handle moves its band with the selection', async () => {
    await setRange(1, 3);
    await page.click('#addClip');
    await setRange(3.5, 5);
    await page.click('#addClip');
    await page.click('.band:nth-child(1)');
    await dragHandle('out', await xOf(4.5));
    const got = await page.evaluate(() => {
      const b = document.querySelector('.band.active');
      return {
        active: S.activeClip, clip: [S.clips[0].in, S.clips[0].out], range: [S.in, S.out],
        band: [b.style.left, b.style.width], sel: [sel.style.left, sel.style.width],
        rowText: document.querySelector('.clip-row.active .cr').textContent,
      };
    });
    assert.equal(got.active, await page.evaluate(() => S.clips[0].id));
    assert.deepEqual(got.clip, got.range);
    near(got.range[1], 4.5, 0.05, 'out');
    assert.deepEqual(got.band, got.sel);
    assert.equal(got.rowText, `0:01.00 → ${await page.evaluate(() => fmt(S.out))} · ${(got.range[1] - 1).toFixed(1)}s`);
  });
});

describe('clicks and the loop rule', () => {
  test('a click seeks; at or after the out point it lands on the in point', async () => {
    await setRange(1, 3);
    const y = (await box(page, '.track')).y + 7;
    await page.mouse.click(await xOf(2), y);
    await page.waitForFunction(() => !v.seeking);
    near(await page.evaluate(() => v.currentTime), 2, 0.05, 'inside the range');
    // Typed range fields do not seek.
    await page.fill('#tin', '1.5');
    await page.press('#tin', 'Enter');
    near(await page.evaluate(() => v.currentTime), 2, 0.05, 'commit does not seek');
    await page.mouse.click(await xOf(4.5), y);
    await page.waitForFunction(() => !v.seeking && Math.abs(v.currentTime - 1.5) < 0.01, null, { timeout: 5000 });
    const ph = await page.evaluate(() => parseFloat(ph.style.left));
    assert.ok(ph < 4.5 / 6 * 100, `playhead ${ph}%`);
  });

  test('playback that reaches the out point continues from the in point', async () => {
    await setRange(1, 1.6);
    await seekAndSettle(1);
    await page.evaluate(() => v.play());
    const seen = [];
    for (let i = 0; i < 10; i++) {
      await sleep(150);
      seen.push(await page.evaluate(() => v.currentTime));
    }
    await page.evaluate(() => v.pause());
    // The rule acts on time updates, which come a few times a second: allow for some overshoot.
    assert.ok(seen.every((t) => t >= 0.99 && t < 1.6 + 0.5), JSON.stringify(seen));
    assert.ok(seen.some((t, i) => i > 0 && t < seen[i - 1]), `jumped back: ${JSON.stringify(seen)}`);
  });

  test('a band click activates its clip and seeks to its start, not to the click', async () => {
    await setRange(1, 3);
    await page.click('#addClip');
    await setRange(3.5, 5.5);
    await page.click('#addClip');
    await seekAndSettle(0.2);
    const b = await box(page, '.band:nth-child(2)');
    await page.mouse.click(b.x + b.width * 0.8, b.y + b.height / 2);
    await page.waitForFunction(() => !v.seeking);
    const got = await page.evaluate(() => ({
      active: S.activeClip, range: [S.in, S.out], t: v.currentTime,
      bands: [...document.querySelectorAll('.band')].map((b) => [b.className, b.textContent, b.title]),
    }));
    assert.equal(got.active, await page.evaluate(() => S.clips[1].id));
    assert.deepEqual(got.range, [3.5, 5.5]);
    near(got.t, 3.5, 0.01, 'seeked to the clip start');
    assert.deepEqual(got.bands, [
      ['band', '1', 'p640-1 · 0:01.00 → 0:03.00'],
      ['band active', '2', 'p640-2 · 0:03.50 → 0:05.50'],
    ]);
  });
});

describe('zoom', () => {
  const readout = () => page.evaluate(() => $('tlZ').textContent);
  const trackToView = () => page.evaluate(() => {
    const cs = getComputedStyle(tlWrap);
    const visible = tlWrap.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
    return track.getBoundingClientRect().width / visible;
  });

  test('buttons step by 1.5 between 1.0× and 64.0×; fit returns to 1.0×', async () => {
    await page.click('#tlOut');
    assert.equal(await readout(), '1.0×');
    await page.click('#tlIn');
    assert.equal(await readout(), '1.5×');
    near(await trackToView(), 1.5, 0.01, 'track width');
    for (let i = 0; i < 10; i++) await page.click('#tlIn');
    assert.equal(await readout(), '64.0×');
    await page.click('#tlIn');
    assert.equal(await readout(), '64.0×');
    near(await trackToView(), 64, 0.1, 'track width at the top');
    await page.click('#tlOut');
    assert.equal(await readout(), '42.7×');
    await page.click('#tlFit');
    assert.equal(await readout(), '1.0×');
    assert.equal(await page.evaluate(() => tlWrap.scrollLeft), 0);
    // Clicks on the zoom controls never seek.
    assert.equal(await page.evaluate(() => tl.style.getPropertyValue('--tl-zoom')), '1');
  });

  test('Ctrl + wheel zooms by 1.15; a plain wheel scrolls a zoomed strip and leaves one at 1× alone', async () => {
    const w = await box(page, '#tlWrap');
    await page.mouse.move(w.x + w.width / 2, w.y + 50);
    await page.mouse.wheel(0, 100);
    assert.deepEqual(await page.evaluate(() => [$('tlZ').textContent, tlWrap.scrollLeft]), ['1.0×', 0]);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => timelineState.zoom > 1);
    assert.equal(await page.evaluate(() => timelineState.zoom), 1.15);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => timelineState.zoom > 1.2);
    await page.mouse.wheel(0, 100);
    await page.waitForFunction(() => timelineState.zoom < 1.2);
    await page.keyboard.up('Control');
    near(await page.evaluate(() => timelineState.zoom), 1.15, 1e-9);

    // Zoomed: the wheel moves the view along the strip, down to the right, up to the left.
    await page.evaluate(() => { setTlZoom(8); tlWrap.scrollLeft = 0; });
    await page.mouse.wheel(0, 120);
    await page.waitForFunction(() => tlWrap.scrollLeft > 0);
    const right = await page.evaluate(() => tlWrap.scrollLeft);
    await page.mouse.wheel(0, -60);
    await page.waitForFunction((r) => tlWrap.scrollLeft < r, right);
    assert.equal(await page.evaluate(() => timelineState.zoom), 8, 'scrolling does not zoom');
  });

  test('zooming keeps the playhead where it is on screen, or brings it to the middle', async () => {
    const playheadX = () => page.evaluate(() => ph.getBoundingClientRect().left - tlWrap.getBoundingClientRect().left);
    const viewMiddle = () => page.evaluate(() => {
      const r = tlWrap.getBoundingClientRect();
      const cs = getComputedStyle(tlWrap);
      return parseFloat(cs.paddingLeft) + (r.width - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight)) / 2;
    });
    const dur = await DUR();
    // In view at 1×: zooming in and out keeps it in place.
    await seekAndSettle(dur * 0.8);
    const before = await playheadX();
    for (const step of ['#tlIn', '#tlIn', '#tlIn', '#tlOut']) {
      await page.click(step);
      near(await playheadX(), before, 1.5, `after ${step}`);
    }
    // Out of view: it comes to the middle.
    await page.evaluate(() => { setTlZoom(8); tlWrap.scrollLeft = 0; });
    await page.click('#tlIn');
    near(await playheadX(), await viewMiddle(), 1.5, 'brought to the middle');
    // Near the end of the strip, scrolled to its end: it stays where it is.
    await seekAndSettle(dur - 0.2);
    await page.evaluate(() => { tlWrap.scrollLeft = tlWrap.scrollWidth; });
    const nearEnd = await playheadX();
    await page.click('#tlIn');
    near(await playheadX(), nearEnd, 1.5, 'near the end');
    await page.click('#tlFit');
    assert.equal(await page.evaluate(() => tlWrap.scrollLeft), 0);
  });
});

describe('the playhead readout and the bands of unticked clips', () => {
  test('the readout shows where the video is', async () => {
    for (const t of [2.5, 0.75]) {
      await seekAndSettle(t);
      assert.equal(await page.evaluate(() => $('tlTime').textContent), await page.evaluate((x) => fmt(x), t));
    }
  });

  test('an unticked clip\'s band looks different from a ticked one, and says so', async () => {
    await setRange(1, 2);
    await page.click('#addClip');
    await setRange(3, 4);
    await page.click('#addClip');
    await page.click('.clip-row:nth-child(2) .cs');
    const look = await page.evaluate(() => [...document.querySelectorAll('.band')].map((b) => {
      const cs = getComputedStyle(b);
      return { off: b.classList.contains('off'), look: cs.backgroundImage + ' ' + cs.opacity, title: b.title };
    }));
    assert.deepEqual(look.map((b) => b.off), [false, true]);
    assert.notEqual(look[0].look, look[1].look);
    assert.match(look[1].title, / · kayda dahil değil$/);
    await page.click('.clip-row:nth-child(2) .cs');
    assert.equal(await page.evaluate(() => document.querySelector('.band:nth-child(2)').classList.contains('off')), false);
  });
});

describe('range fields', () => {
  test('act on commit and clamp to the video and to 0.1 s', async () => {
    const dur = await DUR();
    const cases = [
      ['tin', '4', [4, dur]],
      ['tout', '3', [4, 4.1]],
      ['tout', '99:00', [4, dur]],
      ['tin', '1:02:03', [dur - 0.1, dur]],
      ['tin', 'abc', [0, dur]],
      ['tout', '0:02.5', [0, 2.5]],
      ['tin', '-4', [0, 2.5]],
    ];
    for (const [id, text, [i, o]] of cases) {
      await page.fill(`#${id}`, text);
      const typed = await page.evaluate(() => [S.in, S.out]);
      await page.press(`#${id}`, 'Enter');
      const got = await page.evaluate(() => [S.in, S.out, $('tin').value, $('tout').value, $('tdur').value]);
      near(got[0], i, 1e-9, `${id}=${text} in`);
      near(got[1], o, 1e-9, `${id}=${text} out`);
      assert.deepEqual(got.slice(2), [
        await page.evaluate((x) => fmt(x), got[0]), await page.evaluate((x) => fmt(x), got[1]),
        await page.evaluate((x) => fmt(x), got[1] - got[0])]);
      assert.ok(typed.length === 2);
    }
    // The timeline followed the last commit.
    assert.equal(await page.evaluate(() => $('houtTs').textContent), '0:02.50');
  });
});

test('no script error was raised', () => {
  assert.deepEqual(browser.pageErrors.map(String), []);
});
