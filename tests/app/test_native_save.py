"""Saving inside the real application: the page hands the cut to the shell,
ffmpeg writes it into Downloads, with sound when the box is ticked.

WebKit's automation answers every file chooser of a page it controls itself
(and cancels it when the driver has set no files), so the shell's own chooser
"Video Aç" only appears in an application that runs without WebDriver: that
test is driven with xdotool alone, at the places a WebDriver run of the same
window measured first, and judged by the files in Downloads.
"""
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest
from PIL import Image, ImageStat

from appdriver import App, REPO, app_binary, type_path_into_chooser
from dragging import ON_WINDOW, drag

sys.path.insert(0, str(REPO / "tests" / "fixtures"))
from native_media import RATE, probe, source_1080  # noqa: E402

CLIPS = [(0.4, 1.4), (1.6, 2.2), (2.5, 3.5)]  # the second one gets unticked
KEPT = CLIPS[0][1] - CLIPS[0][0] + CLIPS[2][1] - CLIPS[2][0]
FRAME = 1.0 / RATE


# ---- helpers ------------------------------------------------------------------

def downloads(home):
    return sorted(p.name for p in (home / "Downloads").iterdir())


def wait_for_file(path, timeout=90):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if path.exists():
            return path
        time.sleep(0.2)
    raise AssertionError(f"{path.name} did not appear; Downloads holds {downloads(path.parent.parent)}")


def streams(info, kind):
    return [s for s in info["streams"] if s["codec_type"] == kind]


def check_saved(path, with_sound):
    info = probe(path)
    video = streams(info, "video")
    assert [(s["width"], s["height"]) for s in video] == [(1920, 1080)]
    # Two clips joined: within one frame per cut of their summed length.
    assert abs(float(video[0]["duration"]) - KEPT) <= 2 * FRAME + 1e-3, video[0]["duration"]
    assert len(streams(info, "audio")) == (1 if with_sound else 0)


def watch(app):
    """Notes the page's toasts and the save button's texts as they change."""
    app.js("""const w = {toasts: [], buttons: []}; window.__w = w;
        const realToast = window.toast;
        window.toast = (m, ...rest) => { w.toasts.push(m); realToast(m, ...rest); };
        new MutationObserver(() => { const t = $('saveBtn').textContent;
            if (w.buttons[w.buttons.length - 1] !== t) w.buttons.push(t); })
          .observe($('saveBtn'), {childList: true, characterData: true, subtree: true});""")


def save_and_wait(app, timeout=90):
    """Clicks the save button and waits until the run has ended; returns the last toast."""
    app.js("window.__w.toasts = []; window.__w.buttons = [];")
    app.click("#saveBtn")
    app.wait_for("return window.__w.buttons.length > 0", timeout=10)
    app.wait_for("return !$('saveBtn').disabled && window.__w.toasts.length > 0", timeout=timeout)
    return app.js("return window.__w.toasts[window.__w.toasts.length - 1]")


def give_page_file(app, path):
    """Hands the page a File through WebDriver, which passes the shell by."""
    # The web view's media stack now and then stalls on a fresh file; picking it again helps.
    for attempt in range(3):
        app.send_keys("#pick", str(path))
        try:
            # A fresh home sets up the web view's media stack on this first video: slow on a busy machine.
            app.wait_for("return S.srcLabel === arguments[0] && S.vw === 1920 && S.dur > 3.9", 30, path.name)
            return
        except AssertionError:
            if attempt == 2:
                raise


def add_clips(app):
    for i, o in CLIPS:
        app.js("S.activeClip = null; S.in = arguments[0]; S.out = arguments[1]; writeRangeFields(); rebuild();", i, o)
        app.click("#addClip")
    app.click(".clip-row:nth-child(2) .cs")
    assert app.js("return S.clips.map(isSelected)") == [True, False, True]


def drag_onto_window(app, path):
    """Drags `path` out of a window of its own onto the web view with the pointer, as a
    user drops a file from the file manager, and waits until the page has it."""
    start = app.url()
    # The web view's media stack now and then stalls on a fresh file; dropping it again helps.
    for attempt in range(3):
        drag(app, path, ON_WINDOW)
        # The drop loads the video into the editor; the window keeps the page.
        try:
            # The label changes at the drop, the editing state once the new video's metadata is in.
            app.wait_for("const f = previewState.loadedFile; return S.srcLabel === arguments[0] && S.vw === 1920"
                         " && S.dur > 3.9 && !!f && f.name === arguments[0] && f.size === arguments[1]",
                         20, path.name, path.stat().st_size)
            break
        except AssertionError:
            if attempt == 2:
                raise
    assert app.url() == start


# ---- fixtures -----------------------------------------------------------------

@pytest.fixture
def source(home):
    (home / "Videos").mkdir()
    return Path(source_1080(str(home / "Videos" / "kaynak video.mp4")))


@pytest.fixture
def known_app(app, source):
    """The application with the source dropped on its window and loaded by the page."""
    drag_onto_window(app, source)
    watch(app)
    return app


class PlainApp:
    """The application as a user starts it: no WebDriver, driven by xdotool only."""

    def __init__(self, display, home, workdir):
        self.workdir = Path(workdir)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("KAVRINVIDEO_AUTOMATION", "DBUS_SESSION_BUS_ADDRESS")}
        self.env.update({
            "DISPLAY": display, "HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local/share"), "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_RUNTIME_DIR": str(workdir), "GTK_USE_PORTAL": "0", "NO_AT_BRIDGE": "1",
            "LIBGL_ALWAYS_SOFTWARE": "1", "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        })
        self.proc = subprocess.Popen([app_binary()], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.window = self.wait_window("KavrinVideo")

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=30)

    def wait_window(self, name, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.xdotool("search", "--onlyvisible", "--name", f"^{name}$").stdout.split()
            if found:
                return found[0]
            time.sleep(0.2)
        return None

    def click(self, point):
        self.xdotool("mousemove", str(point[0]), str(point[1]))
        time.sleep(0.1)
        self.xdotool("click", "1")
        time.sleep(0.3)

    def type_into(self, point, text):
        self.click(point)
        self.xdotool("key", "ctrl+a")
        self.xdotool("type", "--delay", "30", text)
        self.xdotool("key", "Return")
        time.sleep(0.3)

    def shows_text(self, box):
        """True when the screen holds anything but a plain background within `box`."""
        shot = self.workdir / "screen.png"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-i", self.env["DISPLAY"],
                        "-frames:v", "1", str(shot)], env=self.env, check=True, timeout=30)
        with Image.open(shot) as im:
            return ImageStat.Stat(im.convert("L").crop(tuple(box))).stddev[0] > 8

    def quit(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)


PLACES = {
    "file": "label.file", "tin": "#tin", "tout": "#tout", "addClip": "#addClip",
    "second": ".clip-row:nth-child(2) .cs", "save": "#saveBtn", "sound": "#saveAudio",
}


@pytest.fixture
def places(display, tmp_path):
    """Screen points of the controls, with the source loaded and three clips listed,
    measured in a WebDriver run of the same window."""
    home = tmp_path / "measure"
    (home / "Downloads").mkdir(parents=True)
    measured = App(display, home)
    try:
        drag_onto_window(measured, Path(source_1080(str(home / "kaynak video.mp4"))))
        add_clips(measured)
        # The output settings gain a line once the shell has said whether the picture can be
        # kept, which moves the save button down: measured with that line in.
        measured.wait_for("const f = outputState.losslessFacts;"
                          " return !!f && f.file === previewState.loadedFile && !$('losslessNote').hidden", 30)
        return measured.js("""const out = {};
            for (const [k, sel] of Object.entries(arguments[0])) {
                const r = document.querySelector(sel).getBoundingClientRect();
                out[k] = [Math.round(window.screenX + r.left + r.width / 2),
                          Math.round(window.screenY + r.top + r.height / 2)];
            }
            // Where the duration field shows its text once a video is loaded.
            const d = $('tdur').getBoundingClientRect();
            out.durationText = [window.screenX + d.left + 6, window.screenY + d.top + 6,
                                window.screenX + d.left + d.width / 2, window.screenY + d.bottom - 6].map(Math.round);
            const n = $('losslessNote').getBoundingClientRect();
            out.noteText = [window.screenX + n.left + 4, window.screenY + n.top + 2,
                            window.screenX + n.left + n.width / 2, window.screenY + n.bottom - 2].map(Math.round);
            return out;""", PLACES)
    finally:
        measured.quit()


def pick_with_file_button(app, point, path):
    """Clicks the page's file button and picks `path` in the shell's chooser."""
    dialog = None
    for _ in range(10):  # the page may still be loading when the window shows
        app.click(point)
        dialog = app.wait_window("Video Aç", timeout=3)
        if dialog:
            break
    if not dialog:
        return False
    type_path_into_chooser(app, dialog, path)
    return True


# ---- tests --------------------------------------------------------------------

def test_picked_with_the_file_button_three_clips_saved_natively(display, home, source, places, tmp_path):
    app = PlainApp(display, home, tmp_path)
    try:
        assert app.window, "the window did not appear"
        for attempt in range(3):
            assert pick_with_file_button(app, places["file"], source), "the shell's chooser did not appear"
            # The page writes the duration field once the preview has the video's length; the
            # web view's media stack now and then stalls on a fresh file, so pick it again then.
            deadline = time.time() + 30
            while time.time() < deadline and not app.shows_text(places["durationText"]):
                time.sleep(0.5)
            if app.shows_text(places["durationText"]):
                break
        else:
            raise AssertionError("the page never loaded the picked video")

        for i, o in CLIPS:
            app.type_into(places["tout"], str(o))
            app.type_into(places["tin"], str(i))
            app.click(places["addClip"])
        app.click(places["second"])

        # The save button is where it was measured once the line on keeping the picture is in.
        deadline = time.time() + 30
        while time.time() < deadline and not app.shows_text(places["noteText"]):
            time.sleep(0.5)
        # Named after the source, as nothing was typed into the name field.
        app.click(places["save"])
        check_saved(wait_for_file(home / "Downloads" / "kaynak video-klip.mp4"), with_sound=True)
        time.sleep(1.5)
        app.click(places["save"])
        check_saved(wait_for_file(home / "Downloads" / "kaynak video-klip (1).mp4"), with_sound=True)
        time.sleep(1.5)
        app.click(places["sound"])
        app.click(places["save"])
        check_saved(wait_for_file(home / "Downloads" / "kaynak video-klip (2).mp4"), with_sound=False)
        time.sleep(1)
        assert downloads(home) == ["kaynak video-klip (1).mp4", "kaynak video-klip (2).mp4", "kaynak video-klip.mp4"]
    finally:
        app.quit()


def test_a_dropped_file_is_saved_natively_with_progress(known_app, home):
    app = known_app
    assert app.js("return [!$('saveAudioRow').hidden, $('saveAudio').checked]") == [True, True]
    add_clips(app)
    app.js("$('oname').value = 'klip/son.mov'; $('oname').dispatchEvent(new Event('change'));")
    # The whole frame at the source's size: the picture is copied, only the cuts are encoded.
    assert save_and_wait(app) == "✓ Downloads → klip_son.mp4 · ⚡ kayıpsız"
    buttons = app.js("return window.__w.buttons")
    assert buttons[0] == "● başlatılıyor…"
    assert "● 1/2 (0:00.40→0:01.40)" in buttons and "● 2/2 (0:02.50→0:03.50)" in buttons
    assert buttons[-1] == "⬇ Videoyu Kaydet"
    assert app.js("return $('saveProgressLabel').textContent") == "100%"
    check_saved(home / "Downloads" / "klip_son.mp4", with_sound=True)

    assert save_and_wait(app) == "✓ Downloads → klip_son (1).mp4 · ⚡ kayıpsız"
    assert downloads(home) == ["klip_son (1).mp4", "klip_son.mp4"]


def test_a_source_the_shell_does_not_know_is_recorded_instead(app, home, source):
    give_page_file(app, source)  # WebDriver's own file hand-over: the shell never saw the path
    watch(app)
    app.js("S.out = 1; writeRangeFields(); rebuild();")
    # This WebKit's recorder stops cleanly yet delivers nothing (the empty-recording error),
    # unless its preview fails first; either way the recorder's own error, not the shell's.
    last = save_and_wait(app)
    assert last == "Kayıt hatası: kayıt boş" or last.startswith("Kayıt başlatılamadı: "), last
    assert app.js("return window.__w.buttons[0]") == "● başlatılıyor…"
    assert not any(t.startswith("Kaydetme hatası") for t in app.js("return window.__w.toasts"))
    assert downloads(home) == []


def test_bad_input_gets_a_turkish_error_and_leaves_downloads_alone(known_app, home, source):
    app = known_app
    (home / "Downloads" / "eski.mp4").write_bytes(b"kept")
    page_cases = [
        ("S.clips = [{id: 1, name: 'k', in: 3.0, out: 6.0, selected: true}];",
         "Kaydetme hatası: parça 1 (0:03.00→0:06.00) videonun dışına taşıyor: video 0:04.0"),
        ("S.clips = []; S.in = 0; S.out = 1; S.crop.x = 100;",
         "Kaydetme hatası: kırpma alanı görüntünün dışına taşıyor: 1920×1080 (100, 0) konumunda, görüntü 1920×1080"),
        ("S.crop.x = 0; $('oname').value = '.gizli.mp4'; $('oname').dispatchEvent(new Event('change'));",
         "Kaydetme hatası: geçersiz dosya adı \".gizli.mp4\": nokta ile başlayamaz"),
    ]
    for setup, expected in page_cases:
        app.js(setup + " rebuild();")
        assert save_and_wait(app).startswith(expected)
        assert downloads(home) == ["eski.mp4"]

    # The page never sends a slash (it makes one "_"); the shell refuses one all the same.
    key = app.js("const f = previewState.loadedFile; return {name: f.name, size: f.size, lastModified: f.lastModified}")
    r = app.await_js("hostBridge.command.call('kaydet', arguments[0])", {
        "source": key, "segments": [[0, 1]], "crop": {"x": 0, "y": 0, "w": 1920, "h": 1080},
        "width": 1920, "height": 1080, "mbps": 8, "name": "../dışarı.mp4", "audio": True})
    assert r == {"ok": False, "error": "geçersiz dosya adı \"../dışarı.mp4\": \"/\" içeremez, tek bir dosya adı olmalı"}

    # Deleted after loading: the shell saw the file, so this is an error, not a recording.
    app.js("$('oname').value = 'hero.mp4'; $('oname').dispatchEvent(new Event('change'));")
    source.unlink()
    assert save_and_wait(app) == ("Kaydetme hatası: kaynak dosya bulunamadı: \"kaynak video.mp4\" "
                                  "(taşınmış, silinmiş ya da değiştirilmiş olabilir; videoyu yeniden açın)")
    assert downloads(home) == ["eski.mp4"]
    assert not (home.parent / "dışarı.mp4").exists()


def test_the_preview_plays_a_file_the_shell_knows_from_disk(known_app):
    # The web view's player reads object URLs of files this size as damaged data;
    # the shell's loopback URL plays and seeks.
    app = known_app
    assert app.js("return S.src").startswith("http://127.0.0.1:")
    app.js("v.currentTime = 0; v.play()")
    app.wait_for("return v.currentTime > 1 && !v.error", 15)
    app.js("v.pause(); v.currentTime = 3.2")
    app.wait_for("return !v.seeking && Math.abs(v.currentTime - 3.2) < 0.1 && !v.error", 15)
    assert "hata" not in app.js("return $('status').textContent")
