"""A save that keeps the picture as it is coded, inside the real application:
the page asks the shell whether the loaded file can be kept and says so, the
save copies the picture between key frames, and the saved file plays in the
application's own preview, across the joins of its clips.

The footage is the project's real clip (tests/fixtures/media/crystal-4s.mp4),
encoded here as a camera writes it: B-frames, a key frame every second.
"""
import subprocess

from pathlib import Path

import pytest

from appdriver import REPO
from dragging import ON_WINDOW, drag

FOOTAGE = REPO / "tests" / "fixtures" / "media" / "crystal-4s.mp4"
CLIPS = [(0.27, 1.43), (2.21, 3.47)]  # both cut between key frames
KEPT = sum(round((o - i) * 30) for i, o in CLIPS) / 30

ENCODINGS = {
    "kamera.mp4": ["-c:v", "libx264", "-preset", "veryfast", "-g", "30", "-keyint_min", "30", "-sc_threshold", "0",
                   "-bf", "3", "-pix_fmt", "yuv420p"],
    "telefon.mov": ["-c:v", "libx265", "-preset", "veryfast", "-x265-params",
                    "keyint=30:min-keyint=30:scenecut=0:open-gop=0:bframes=3:log-level=error", "-tag:v", "hvc1"],
}


def downloads(home):
    return sorted(p.name for p in (home / "Downloads").iterdir())


def load_by_drop(app, path, width):
    """Drops `path` on the window as from a file manager and waits until the page has it."""
    # The web view's media stack now and then stalls on a fresh file; dropping it again helps.
    for attempt in range(3):
        drag(app, path, ON_WINDOW)
        try:
            app.wait_for("return previewState.loadedFile && previewState.loadedFile.name === arguments[0] && S.vw === arguments[1]", 20,
                         path.name, width)
            return
        except AssertionError:
            if attempt == 2:
                raise


def save_and_wait(app, timeout=120):
    app.js("""const w = {toasts: []}; window.__w = w; const realToast = window.toast;
        window.toast = (m) => { w.toasts.push(m); realToast(m); };""")
    app.click("#saveBtn")
    app.wait_for("return $('saveBtn').disabled", 10)
    app.wait_for("return !$('saveBtn').disabled && window.__w.toasts.length > 0", timeout)
    return app.js("return window.__w.toasts[window.__w.toasts.length - 1]")


@pytest.mark.parametrize("name", sorted(ENCODINGS))
def test_a_kept_picture_is_saved_and_plays_in_the_preview(app, home, name):
    videos = home / "Videos"
    videos.mkdir()
    source = videos / name
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(FOOTAGE), *ENCODINGS[name], "-c:a", "copy",
                    str(source)], check=True)

    load_by_drop(app, source, 720)
    # The shell's word on the file comes once it has loaded. 720x480 is 3:2, none of the
    # presets: the default 16:9 leaves out the top and bottom, the source's own ratio nothing.
    app.wait_for("return !$('losslessNote').hidden", 20)
    assert app.js("return $('losslessNote').textContent").startswith("Yeniden kodlanacak: kırpma")
    app.click('[data-ar="source"]')
    assert app.js("return $('losslessNote').textContent") == "⚡ Kayıpsız — yeniden kodlama yok"

    for i, o in CLIPS:
        app.js("S.activeClip = null; S.in = arguments[0]; S.out = arguments[1]; writeRangeFields(); rebuild();", i, o)
        app.click("#addClip")
    # Named after the source, as a new save is.
    output = Path(name).stem + "-klip.mp4"
    assert save_and_wait(app) == f"✓ Downloads → {output} · ⚡ kayıpsız"
    saved = home / "Downloads" / output
    assert downloads(home) == [output]

    # The saved file in the same preview: it plays across the join of its clips, and seeks
    # into the second clip's copied stretch.
    load_by_drop(app, saved, 720)
    assert abs(app.js("return S.dur") - KEPT) < 0.1
    app.js("v.muted = true; v.currentTime = 0; v.play()")
    join = round((CLIPS[0][1] - CLIPS[0][0]) * 30) / 30
    app.wait_for("return v.currentTime > arguments[0] + 0.3 && !v.error", 30, join)
    app.js("v.pause(); v.currentTime = arguments[0]", KEPT - 0.5)
    app.wait_for("return !v.seeking && Math.abs(v.currentTime - arguments[0]) < 0.1 && !v.error", 20, KEPT - 0.5)
    app.js("v.play()")
    app.wait_for("return (v.ended || v.currentTime > arguments[0]) && !v.error", 30, KEPT - 0.2)
    assert "hata" not in app.js("return $('status').textContent")
