"""Stopping work in the real application: the stop control of a native save,
closing the window while a save or a dubbing run is under way, and the part
files that earlier runs left in Downloads.

A save long enough to be caught half-way is made from the tests' 1080p
source, stream-copied end to end into a minute of video in no time.
"""
import fcntl
import os
import subprocess
import sys
import time

import pytest

from appdriver import App, REPO, descendants, has_ended, process_line
from test_dubbing import web_services, whisper_program_dir  # noqa: F401  (fixtures)
from test_native_save import downloads, drag_onto_window, watch

sys.path.insert(0, str(REPO / "tests" / "fixtures"))
import media  # noqa: E402
import services  # noqa: E402
from native_media import source_1080  # noqa: E402


def wait_until(check, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


# ---- a save caught half-way -----------------------------------------------------

@pytest.fixture
def long_source(home, tmp_path):
    short = source_1080(str(tmp_path / "kısa.mp4"))
    (home / "Videos").mkdir()
    path = home / "Videos" / "uzun video.mp4"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-stream_loop", "14", "-i", short, "-c", "copy", str(path)],
                   check=True, stdin=subprocess.DEVNULL)
    return path


@pytest.fixture
def saving(app, home, long_source):
    """The application half-way through a native save of the whole minute:
    its ffmpeg is writing a part file into Downloads."""
    drag_onto_window(app, long_source)
    watch(app)
    app.js("S.in = 0; S.out = S.dur; writeRangeFields(); rebuild();")
    app.click("#saveBtn")

    def writing():
        parts = [p for p in (home / "Downloads").iterdir() if p.name.startswith(".kv-kaydet-") and p.stat().st_size > 0]
        # The save's own ffmpeg, writing into Downloads (the timeline's frames have one too).
        encoders = [pid for pid, cmd in descendants(app.pid()).items()
                    if cmd.startswith("ffmpeg ") and "/Downloads/" in cmd]
        return parts and encoders and (parts, encoders)

    parts, encoders = wait_until(writing, 60, "ffmpeg to write the save's part file")
    return app, encoders


def test_the_stop_control_ends_a_save_and_leaves_nothing_behind(saving, home):
    app, encoders = saving
    assert app.js("return [$('saveStop').hidden, $('saveStop').textContent, $('saveBtn').disabled]") == [
        False, "⏹ Durdur", True]
    app.click("#saveStop")
    app.wait_for("return !$('saveBtn').disabled", timeout=30)
    assert app.js("return window.__w.toasts[window.__w.toasts.length - 1]") == "Kaydetme durduruldu"
    assert app.js("return [$('saveStop').hidden, $('saveBtn').textContent]") == [True, "⬇ Videoyu Kaydet"]
    # The shell answers once ffmpeg has ended and its files are gone.
    assert downloads(home) == []
    assert all(has_ended(pid) for pid in encoders)
    # No ffmpeg of the save is left (the timeline's frames may still be made for the video).
    assert not [cmd for cmd in descendants(app.pid()).values()
                if cmd.startswith("ffmpeg ") and "/Downloads/" in cmd]


def test_closing_the_window_during_a_save_stops_it_and_exits_0(saving, home):
    app, encoders = saving
    app.close_window()
    assert app.exit_status(timeout=30) == 0
    assert downloads(home) == []
    assert all(has_ended(pid) for pid in encoders)


def test_closing_the_window_during_a_dubbing_run_stops_the_pipeline(display, home, tmp_path, whisper_program_dir,
                                                                    web_services):
    kv = home / ".kavrinvideo"
    (kv / "models").mkdir(parents=True)
    (kv / "models" / "ggml-small.bin").write_bytes(b"ggml stand-in model")
    (kv / "anthropic_key").write_text(services.ANTHROPIC_KEY + "\n")
    video = home / "Filmler" / "konuşma.mp4"
    video.parent.mkdir()
    segs = media.talk(str(video), [(300, "Hello and welcome.")], size="160x120", rate=15)
    app = App(display, home, extra_env={
        **whisper_program_dir,
        "ANTHROPIC_BASE_URL": web_services["anthropic_base_url"],
        "ELEVENLABS_BASE_URL": web_services["elevenlabs_base_url"],
        "KV_WHISPER_TRANSCRIPT": media.write_transcript(str(tmp_path / "transcript.json"), segs),
        "KV_WHISPER_DELAY": "600",  # still "recognising" when the window closes
    })
    try:
        app.js("window.__lines = []; hostBridge.events.listen('dublaj-progress', (e) => window.__lines.push(e.payload));"
               "hostBridge.command.call('dublaj', {video: arguments[0], voice: 'female', model: 'small', burn: false})"
               ".then(() => { window.__lines.push('bitti'); }, (e) => { window.__lines.push('hata: ' + e); });",
               str(video))
        app.wait_for("return window.__lines.some((l) => l.startsWith('1/4 '))", timeout=60)

        def pipeline():
            found = descendants(app.pid())
            script = [pid for pid, cmd in found.items() if "dub.py" in cmd]
            whisper = [pid for pid, cmd in found.items() if "whisper-cli" in cmd]
            return script and whisper and (script + whisper)

        running = wait_until(pipeline, 30, "the pipeline and its whisper-cli")
        app.close_window()
        assert app.exit_status(timeout=30) == 0
        assert all(has_ended(pid) for pid in running), [process_line(pid) for pid in running]
        outputs = sorted(p.name for p in video.parent.iterdir())
        assert outputs == ["konuşma.mp4"], outputs
    finally:
        app.quit()


# ---- part files of earlier runs -------------------------------------------------

def test_only_our_own_old_part_files_go_at_start(display, home):
    dl = home / "Downloads"
    stale = [".kv-kaydet-0123abcd.part", ".kv-kaydet-0123abcd.1.mov.part", ".kv-kaydet-0123abcd.list.part",
             ".kv-hero.mp4-89abcdef.part"]
    # A user's own files stay, whatever their names look like.
    users = [".notlar-20240115.part", ".yedek-cafebabe.tar.part", ".kaydet-0123abcd.part", "film.mp4.part"]
    for name in stale + users:
        (dl / name).write_bytes(b"yarim")
    held = dl / ".kv-kaydet-feedbeef.part"
    held.write_bytes(b"baska bir pencere yaziyor")
    two_hours_ago = time.time() - 2 * 3600
    for path in dl.iterdir():
        os.utime(path, (two_hours_ago, two_hours_ago))
    # Ours, but written a moment ago: its writer may be about to lock it.
    young = dl / ".kv-kaydet-00c0ffee.part"
    young.write_bytes(b"yeni")
    (dl / "hero.mp4").write_bytes(b"eski")
    # Another running instance writing its save: it holds the lock.
    holder = subprocess.Popen(["flock", "--exclusive", "--no-fork", str(held), "sleep", "600"])
    try:
        def locked():
            with open(held, "rb") as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    return True
                fcntl.flock(f, fcntl.LOCK_UN)
                return False

        wait_until(locked, 10, "the other instance's lock")
        app = App(display, home)
        try:
            assert downloads(home) == sorted(users + [held.name, young.name, "hero.mp4"])
            assert held.read_bytes() == b"baska bir pencere yaziyor"
        finally:
            app.quit()
    finally:
        holder.kill()
        holder.wait(10)
