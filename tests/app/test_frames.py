"""The strip of frames and the sound's envelope under the timeline, in the application on real
footage: made by the shell from the file it knows, different for different files, following
the zoom, absent where there is nothing to show, stopped when another file comes, and made in
the background while the editor goes on answering."""
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

from appdriver import REPO, App, process_line
from dragging import ON_WINDOW, drag

FOOTAGE = REPO / "tests" / "fixtures" / "media" / "crystal-4s.mp4"


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-nostdin", *map(str, args)], check=True)


def pattern_with_tone(path, sound=True):
    tone = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4", "-c:a", "aac"] if sound else []
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=4", *tone, "-c:v", "libx264",
           "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-shortest", path)
    return path


def shown(app, name, timeout=120):
    """Waits until `name` is the loaded video, its strip is complete and its envelope answered."""
    app.wait_for("return !!previewState.loadedFile && previewState.loadedFile.name === arguments[0]"
                 " && framesComplete() && waveState.job === null", timeout, name)


# The strip as the page drew it: per slot in view, its time, the mean colour in its middle, and
# how far the picture drawn there stands from that time (all pictures are drawn by then).
STRIP = """const s = frameSlots(); const c = $('frames'); const ctx = c.getContext('2d');
    const dpr = window.devicePixelRatio || 1; const out = [];
    for (let i = s.first; i <= s.last; i++) {
      const x = Math.round(((i + 0.5) * s.slotPx - s.scroll) * dpr);
      if (x < 2 || x > c.width - 3) continue;
      const d = ctx.getImageData(x - 2, 0, 4, c.height).data;
      let sum = 0, alpha = 0;
      for (let k = 0; k < d.length; k += 4) { sum += d[k] + d[k + 1] + d[k + 2]; alpha += d[k + 3] > 0; }
      const f = nearestFrame(slotTime(s, i), true);
      out.push({ t: slotTime(s, i), colour: sum / (d.length / 4) / 3, painted: alpha / (d.length / 4),
                 off: Math.abs(f.t - slotTime(s, i)), half: s.slotDur / 2 });
    }
    return { n: s.n, slots: out, hidden: c.hidden, waveHidden: $('wave').hidden };"""


def wave_painted(app):
    return app.js("""const c = $('wave'); if (c.hidden) return 0;
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i]) n++; return n;""")


def cache_folders(home):
    root = home / ".cache" / "kavrinvideo"
    return sorted(p for p in root.iterdir() if p.is_dir()) if root.exists() else []


def test_strip_and_envelope_of_real_footage_differ_between_files_and_follow_the_zoom(display, home):
    videos = home / "Videos"
    videos.mkdir()
    footage = videos / "kristal.mp4"
    shutil.copy(FOOTAGE, footage)
    files = [footage, pattern_with_tone(videos / "desen.mp4")]
    seen = []
    for path in files:
        app = App(display, home, args=[path])
        try:
            shown(app, path.name)
            app.js("v.pause(); v.currentTime = 0; setTlZoom(1);")
            shown(app, path.name)
            at1 = app.js(STRIP)
            assert not at1["hidden"] and not at1["waveHidden"], path.name
            assert wave_painted(app) > 0, path.name
            # The strip fills the width: every slot in view is painted, with a picture near its time.
            assert all(s["painted"] == 1 and s["off"] <= s["half"] for s in at1["slots"]), at1
            levels = app.js("return waveState.levels")
            seen.append(([round(s["colour"]) for s in at1["slots"]], levels))
            # At 16× around the start a sixteenth of the file shows, in sixteen times the slots,
            # each with the frame at its time (exact frames, as key frames are seconds apart).
            app.js("setTlZoom(16);")
            shown(app, path.name)
            at16 = app.js(STRIP)
            assert at16["n"] == at1["n"] * 16
            assert all(s["painted"] == 1 and s["off"] <= s["half"] for s in at16["slots"]), at16
            assert at16["slots"][-1]["t"] < app.js("return S.dur") / 8
            assert wave_painted(app) > 0
            # The pictures came from the shell's cache, through the page's own scheme only.
            answer = app.await_js("fetch(frameState.frames[0].img.src).then((r) => r.status)")
            assert answer == {"ok": True, "value": 200}, answer
            made_up = app.await_js("fetch('/__kare/0123456789abcdef/k0.jpg').then((r) => r.status)")
            assert made_up == {"ok": True, "value": 404}, made_up
        finally:
            app.quit()
    (colours_a, levels_a), (colours_b, levels_b) = seen
    assert colours_a != colours_b
    assert levels_a != levels_b
    assert len(cache_folders(home)) == 2


def test_a_file_without_sound_shows_its_frames_and_no_envelope(display, home):
    path = pattern_with_tone(home / "sessiz.mp4", sound=False)
    app = App(display, home, args=[path])
    try:
        shown(app, path.name)
        got = app.js(STRIP)
        assert not got["hidden"] and got["waveHidden"]
        assert app.js("return waveState.levels") is None
    finally:
        app.quit()


def ffmpeg_for(path):
    """The ffmpeg and ffprobe processes working on `path`, as (pid, arguments)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            argv = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) in (b"ffmpeg", b"ffprobe") and b"file:" + bytes(path) in argv:
            found.append((int(entry.name), argv))
    return found


def state_of(pid):
    line = process_line(pid)
    return line and line[2]


def wait_until(check, what, timeout=120):
    deadline = time.time() + timeout
    while not check():
        assert time.time() < deadline, what
        time.sleep(0.05)


def test_a_4_gb_file_the_editor_answers_meanwhile_and_another_file_stops_its_work(display, home, tmp_path):
    if shutil.disk_usage(tmp_path).free < 10 * 1024 ** 3:
        pytest.skip("less than 10 GB free for a 4 GB file")
    big = tmp_path / "büyük.mp4"
    # 3 600 times the four seconds by stream copy: four hours, about 4 GB.
    ffmpeg("-stream_loop", "3599", "-i", FOOTAGE, "-c", "copy", big)
    assert big.stat().st_size > 3.9e9
    second = tmp_path / "ikinci.mp4"
    shutil.copy(FOOTAGE, second)
    held = []
    app = App(display, home, args=[big])
    try:
        app.wait_for("return !!previewState.loadedFile && previewState.loadedFile.name === arguments[0] && S.dur > 0",
                     120, big.name)
        wait_until(lambda: ffmpeg_for(big), "no ffmpeg ever worked on the big file")
        # The strip in view comes first, one key frame a slot at most; then the overview pass's key
        # frames reach the page while the pass goes on.
        app.wait_for("return frameState.frames.length > frameSlots().last - frameSlots().first + 1"
                     " && !frameState.overview", 120)
        # The editor answers its keys while the frames and the envelope are made.
        app.js("v.pause(); v.currentTime = 7.5;")
        app.wait_for("return Math.abs(v.currentTime - 7.5) < 0.05 && !v.seeking", 30)
        app.click("#tlZ")
        app.xdotool("key", "i")
        app.wait_for("return Math.abs(S.in - 7.5) < 0.05", 30)
        held = ffmpeg_for(big)
        assert held, "the work on the big file ended before the key was tried"
        # Another file, dropped on the window: the big file's work stops. So that none of it can
        # end by itself meanwhile, whatever works on the big file is held still first (the
        # application's stop ends a held process as any other). On a fast machine the overview
        # pass may already be over; the envelope of four hours takes longer.
        (big_folder,) = cache_folders(home)
        for pid, _ in held:
            try:
                os.kill(pid, signal.SIGSTOP)
            except ProcessLookupError:
                pass
        # Held, or ended just before: only a pass that is really held proves anything below.
        wait_until(lambda: all(state_of(pid) in ("T", "Z", None) for pid, _ in held), "SIGSTOP was not taken", 10)
        overview_held = any(state_of(pid) == "T" and b"-skip_frame" in argv and any(b"prev_selected_t" in a for a in argv)
                            for pid, argv in held)
        drag(app, second, ON_WINDOW)
        shown(app, second.name)
        wait_until(lambda: not ffmpeg_for(big), "ffmpeg still works on the replaced file", 30)
        # The second file's pass finishes in its own time; a pass of the big file's that was
        # stopped half way is never taken for a whole one.
        folders = lambda: [f for f in cache_folders(home) if f != big_folder]  # noqa: E731
        wait_until(lambda: folders() and (folders()[0] / "overview.done").exists(),
                   "the second file's frames were never all made", 60)
        assert len(folders()) == 1, cache_folders(home)
        if overview_held:
            assert not (big_folder / "overview.done").exists()
    finally:
        # Nothing held is left behind, should the application have failed to end it.
        for pid, argv in held:
            try:
                if Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0") == argv:
                    os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        app.quit()
