"""What a new user meets first, in the real application: a very short video that must
keep looping with a true status badge, a sound file taken for a video, a portrait phone
video saved at "1080p", the window named after the video, and the dubbing dialog's
reuse choice and error at the window's first size.
"""
import hashlib
import subprocess
import sys
import time
from pathlib import Path

import pytest
from PIL import Image, ImageStat

from appdriver import App, REPO
from dragging import ON_WINDOW, drag
from test_dubbing import pick_in_open_dialog

sys.path.insert(0, str(REPO / "tests" / "fixtures"))
from native_media import probe, source_1080  # noqa: E402

# Real speech, sound only (see tests/fixtures/media/README.md).
JFK = REPO / "tests" / "fixtures" / "media" / "jfk.wav"


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *map(str, args)], check=True, stdin=subprocess.DEVNULL)


def make_video(path, size, seconds, sound=True):
    sound_args = ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=48000:duration={seconds}"] if sound else []
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={size}:rate=30:duration={seconds}", *sound_args,
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "15",
           *(["-c:a", "aac", "-shortest"] if sound else []), "-movflags", "+faststart", path)
    return Path(path)


def loaded(app, name, width, timeout=30):
    app.wait_for("return S.srcLabel === arguments[0] && S.vw === arguments[1] && S.dur > 0", timeout, name, width)


def window_named(app, title, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if app.visible_windows(title):
            return True
        time.sleep(0.2)
    return False


def stage_picture(app, shot):
    """A fingerprint of the stage's picture on screen, and how bright it is."""
    box = app.js("""const r = hero.getBoundingClientRect();
        return [window.screenX + r.left + 40, window.screenY + r.top + 60,
                window.screenX + r.left + r.width * 0.6, window.screenY + r.top + r.height - 20].map(Math.round);""")
    app.screenshot(shot)
    with Image.open(shot) as im:
        part = im.convert("L").crop(tuple(box))
        return hashlib.sha1(part.tobytes()).hexdigest(), ImageStat.Stat(part).mean[0]


@pytest.fixture
def videos(home):
    folder = home / "Videos"
    folder.mkdir()
    return folder


def test_half_a_second_of_video_keeps_looping_with_a_green_badge(display, home, videos, tmp_path):
    short = make_video(videos / "yarım saniye.mp4", "640x360", 0.5)
    app = App(display, home, args=[short])
    try:
        loaded(app, short.name, 640)
        # The window is named after the video.
        assert window_named(app, f"KavrinVideo — {short.name}"), app.xdotool("search", "--name", "KavrinVideo").stdout
        app.js("""const rec = window.__rec = { wraps: [], badges: new Set(), errors: 0, last: v.currentTime };
            v.addEventListener('timeupdate', () => {
                if (v.currentTime < rec.last) rec.wraps.push(performance.now());
                rec.last = v.currentTime;
                rec.badges.add($('status').className + ' ' + $('status').textContent);
            });
            v.addEventListener('error', () => { rec.errors++; });
            rec.from = performance.now();""")
        pictures = []
        # Ten seconds of watching, as a user would: the picture now and then, the page throughout.
        watched_until = time.time() + 10
        while time.time() < watched_until:
            pictures.append(stage_picture(app, tmp_path / "stage.png"))
            time.sleep(0.5)
        rec = app.js("""const rec = window.__rec;
            return { wraps: rec.wraps.map((t) => t - rec.from), badges: [...rec.badges], errors: rec.errors,
                     now: performance.now() - rec.from, paused: v.paused };""")
        assert rec["errors"] == 0 and not rec["paused"], rec
        assert rec["badges"] == ["status ok 640×360 · 0:00.50 · oynuyor"], rec["badges"]
        # It went on looping to the end: loops in every quarter of the time watched.
        quarter = rec["now"] / 4
        for k in range(4):
            assert any(k * quarter <= t < (k + 1) * quarter for t in rec["wraps"]), (k, rec["wraps"])
        # The picture kept changing and never went black.
        last_half = pictures[len(pictures) // 2:]
        assert len({fingerprint for fingerprint, _ in last_half}) > 1, "the picture froze"
        assert min(brightness for _, brightness in pictures) > 20, pictures
        # ▶ / ❚❚ still work.
        app.click("#playpause")
        app.wait_for("return v.paused && $('status').textContent === '640×360 · 0:00.50'", 10)
        app.click("#playpause")
        app.wait_for("return !v.paused && $('status').textContent.endsWith(' · oynuyor')", 10)
    finally:
        app.quit()


def test_a_sound_file_dropped_or_picked_is_refused_and_the_video_plays_on(display, home, videos):
    film = Path(source_1080(str(videos / "film.mp4")))
    app = App(display, home, args=[film])
    try:
        loaded(app, film.name, 1920)
        app.js("S.activeClip = null; S.in = 0.5; S.out = 2.5; writeRangeFields(); rebuild(); $('addClip').click();")
        # The preview's URL aside: the shell serves one file at a time, under a new token each time.
        editing = "JSON.stringify({S: {...S, src: undefined}, file: previewState.loadedFile})"
        before = app.js("return " + editing)
        cases = [
            # how it comes, the badge's text
            ("dropped", lambda: drag(app, JFK, ON_WINDOW), "video dosyası değil: audio/"),
            ("picked", lambda: app.send_keys("#pick", str(JFK)), "video dosyası değil: jfk.wav (görüntü yok)"),
        ]
        for how, give, text in cases:
            app.js("window.__moved = false; window.__from = v.currentTime;"
                   "v.addEventListener('timeupdate', () => { if (v.currentTime !== window.__from) window.__moved = true; });")
            give()
            app.wait_for("return $('status').className === 'status err' && $('status').textContent.startsWith(arguments[0])",
                         30, text)
            # The video it had plays on, from where it was, with everything made for it.
            app.js("window.__moved = false; window.__from = v.currentTime;")
            app.wait_for("return window.__moved && !v.paused && !v.error && v.videoWidth === 1920", 30)
            state = app.js("return {state: " + editing + ", shown: v.src === S.src,"
                           " title: document.title, name: $('fileName').textContent}")
            assert state == {"state": before, "shown": True, "title": "KavrinVideo — film.mp4", "name": "film.mp4"}, how
            assert app.js("return S.src").startswith("http://127.0.0.1:"), how
        # The refusal stands until the user presses ▶ / ❚❚.
        app.click("#playpause")
        app.wait_for("return $('status').textContent === '1920×1080 · 0:04.00'", 10)
    finally:
        app.quit()


def test_a_portrait_phone_video_saved_at_1080p_stays_1080_by_1920(display, home, videos):
    phone = make_video(videos / "telefon.mp4", "1080x1920", 2)
    app = App(display, home, args=[phone])
    try:
        loaded(app, phone.name, 1080)
        app.click('[data-ar="9/16"]')
        app.click('[data-res="1080"]')
        assert app.js("return $('sizeBadge').textContent").startswith("1080×1920 · ~ ")
        assert app.js("return $('sizeNote').hidden") is True, "nothing is enlarged"
        assert app.js("return $('oname').value") == "telefon-klip.mp4"
        app.js("window.__toasts = []; const real = window.toast;"
               "window.toast = (m, ...rest) => { window.__toasts.push(m); real(m, ...rest); };")
        app.click("#saveBtn")
        app.wait_for("return !$('saveBtn').disabled && window.__toasts.length > 0", 90)
        # The whole portrait frame at its own size: the picture is kept as it was coded.
        assert app.js("return window.__toasts") == ["✓ Downloads → telefon-klip.mp4 · ⚡ kayıpsız"]
        saved = probe(home / "Downloads" / "telefon-klip.mp4")
        assert [(s["width"], s["height"]) for s in saved["streams"] if s["codec_type"] == "video"] == [(1080, 1920)]
        # The toast offers the file in the file manager.
        assert app.js("return [$('toastAction').hidden, $('toastAction').textContent]") == [False, "📂 Klasörde göster"]
    finally:
        app.quit()


def test_the_dubbing_dialog_at_the_first_window_size(app, home, videos):
    plain = Path(source_1080(str(videos / "konuşma.mp4")))
    translated = Path(source_1080(str(videos / "çevrili.mp4")))
    (videos / "çevrili.turkce.srt").write_text("1\n00:00:00,300 --> 00:00:01,500\nMerhaba.\n\n", encoding="utf-8")
    assert app.js("return [window.innerWidth, window.innerHeight]") == [1280, 820]
    # A model file that is no model, and a key: nothing is missing, so a run starts, and
    # it fails in the pipeline.
    kv = home / ".kavrinvideo"
    (kv / "models").mkdir(parents=True)
    (kv / "models" / "ggml-small.bin").write_bytes(b"no model")
    (kv / "anthropic_key").write_text("sk-ant-never-used\n")
    laid_out = "return $('dubReuseWrap').getClientRects().length > 0"
    app.click("#dubBtn")
    assert app.js(laid_out) is False, "offered before any video is chosen"

    # A video without a translation beside it: no reuse choice. One with: the choice, ticked.
    app.click("#dubPick")
    pick_in_open_dialog(app, plain)
    app.wait_for("return $('dubPath').title === arguments[0]", 20, str(plain))
    assert app.js(laid_out) is False, "offered for a video that has no translation"
    app.click("#dubPick")
    pick_in_open_dialog(app, translated)
    app.wait_for(laid_out, 20)
    assert app.js("return [$('dubReuse').checked, $('dubReuseName').textContent]") == [True, "çevrili.turkce.srt"]
    app.click("#dubPick")
    pick_in_open_dialog(app, plain)
    app.wait_for("return $('dubPath').title === arguments[0] && $('dubReuseWrap').getClientRects().length === 0",
                 20, str(plain))

    # The run fails, and its error is shown whole, inside the dialog and the window, the
    # pipeline's "HATA: " said once.
    app.click("#dubStart")
    app.wait_for("return !$('dubStart').disabled && !$('dubError').hidden", 120)
    seen = app.js("""const box = document.querySelector('.modal-box').getBoundingClientRect();
        const err = $('dubError').getBoundingClientRect();
        return { text: $('dubError').textContent, log: $('dubLog').textContent,
                 inBox: err.top >= box.top && err.bottom <= box.bottom,
                 inWindow: err.top >= 0 && err.bottom <= window.innerHeight && err.height > 0 };""")
    assert seen["text"].startswith("❌ HATA: ") and not seen["text"][len("❌ HATA: "):].startswith("HATA:"), seen
    assert "❌ HATA:\nHATA:" not in seen["log"], seen["log"]
    assert seen["inBox"] and seen["inWindow"], seen
    # Escape closes it now that nothing runs.
    app.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))")
    assert app.js("return $('dubModal').classList.contains('on')") is False
