// One step of a timeline handle drag with a long clip list, in Chromium.
//
//     node bench/page_drag_bench.mjs [clips] [steps]      (defaults 300 and 200)
//
// A step is what one pointer move on a dragged handle costs the page: the range change
// and its fields, the seek request, rebuild() (the active clip takes the range, the clip
// list and the size badge are redrawn) and renderTimeline(). It is timed twice: the
// script alone, and the script followed by the style and layout pass that the browser
// must run before it can show the next frame. Figures are printed as fractions of a
// 16.7 ms frame, beside the same step with no clips at all as the baseline; then the same
// clips with the strip of frames and the sound's envelope shown under the track (the frames
// drawn from the video by the page's browser form, an envelope of 100 levels a second put in
// as the shell would answer it), against the same clips without them.
import { pickVideo, startBrowser } from '../tests/page/harness.mjs';

const CLIPS = Number(process.argv[2] || 300);
const STEPS = Number(process.argv[3] || 200);
const FRAME_MS = 1000 / 60;

// Shows or hides the frames and the envelope under the track; shown, it waits until the strip
// of frames in view is complete.
async function strips(page, on) {
  await page.evaluate((on) => {
    if (on) {
      waveState.rate = 100;
      waveState.levels = Array.from({ length: Math.ceil(S.dur * 100) }, (_, i) => Math.round(128 + 120 * Math.sin(i / 7)));
      requestFrames();
    } else {
      waveState.levels = null;
      frameState.seq++;
      frameState.frames = [];
      frameState.overview = false;
    }
    renderWave();
    renderFrames();
  }, on);
  if (on) await page.waitForFunction(() => framesComplete() && !$('frames').hidden && !$('wave').hidden);
}

async function measure(page, clips) {
  return page.evaluate(async ({ clips, steps }) => {
    v.pause();
    S.clips = [];
    S.activeClip = null;
    for (let i = 0; i < clips; i++) {
      const a = (i / Math.max(1, clips)) * (S.dur - 0.2);
      S.clips.push({ id: S.nextClipId++, name: 'klip-' + (i + 1), in: a, out: a + 0.15, selected: i % 3 !== 0 });
    }
    if (clips) activateClip(S.clips[Math.floor(clips / 2)].id);
    renderClips();
    renderTimeline();
    rebuild();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

    const r = track.getBoundingClientRect();
    timelineState.drag = 'out';
    const move = (i) => {
      const f = 0.55 + 0.4 * Math.abs(Math.sin(i / 17));
      document.dispatchEvent(new PointerEvent('pointermove', { clientX: r.left + r.width * f, clientY: 10, bubbles: true }));
    };
    for (let i = 0; i < 20; i++) move(i); // warm-up

    const script = [];
    const withLayout = [];
    for (let i = 0; i < steps; i++) {
      void document.body.offsetHeight; // start each step from a clean layout
      const t0 = performance.now();
      move(i);
      const t1 = performance.now();
      void document.body.offsetHeight;
      const t2 = performance.now();
      script.push(t1 - t0);
      withLayout.push(t2 - t0);
    }
    timelineState.drag = null;
    const stats = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return { median: s[Math.floor(s.length / 2)], p95: s[Math.floor(s.length * 0.95)] };
    };
    return { script: stats(script), withLayout: stats(withLayout), rows: document.querySelectorAll('.clip-row').length };
  }, { clips, steps: STEPS });
}

const browser = await startBrowser();
try {
  const page = await browser.openPage();
  await pickVideo(page, 'p640.mp4');
  const base = await measure(page, 0);
  const full = await measure(page, CLIPS);
  await strips(page, true);
  const shown = await measure(page, CLIPS);
  await strips(page, false);
  const fr = (ms) => (ms / FRAME_MS).toFixed(3);
  const ratio = (a, b) => (b > 0 ? (a / b).toFixed(1) + '×' : '—');
  console.log(`handle-drag step, ${CLIPS} clips (one active, ${full.rows} rows drawn) vs no clips; ${STEPS} steps each`);
  console.log('                         median ms  frames   p95 ms  frames   vs no clips (median)');
  for (const [label, key] of [['script', 'script'], ['script + style/layout', 'withLayout']]) {
    const a = full[key];
    const b = base[key];
    console.log(`${label.padEnd(24)} ${a.median.toFixed(2).padStart(9)}  ${fr(a.median).padStart(6)}  ${a.p95.toFixed(2).padStart(7)}  ${fr(a.p95).padStart(6)}   ${ratio(a.median, b.median)}`);
    console.log(`${('  no clips').padEnd(24)} ${b.median.toFixed(2).padStart(9)}  ${fr(b.median).padStart(6)}  ${b.p95.toFixed(2).padStart(7)}  ${fr(b.p95).padStart(6)}`);
  }
  console.log(`one step = ${fr(full.withLayout.median)} of a 16.7 ms frame (median, script + style/layout)`);
  console.log(`\nwith the strip of frames and the envelope shown, ${CLIPS} clips, vs the same clips without them`);
  for (const [label, key] of [['script', 'script'], ['script + style/layout', 'withLayout']]) {
    const a = shown[key];
    const b = full[key];
    console.log(`${label.padEnd(24)} ${a.median.toFixed(2).padStart(9)}  ${fr(a.median).padStart(6)}  ${a.p95.toFixed(2).padStart(7)}  ${fr(a.p95).padStart(6)}   ${ratio(a.median, b.median)}`);
  }
  console.log(`one step with them = ${fr(shown.withLayout.median)} of a frame (goal ≤ 0.25), ${ratio(shown.withLayout.median, full.withLayout.median)} the step without them`);
} finally {
  await browser.close();
}
