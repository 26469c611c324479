"""Videos from outside the page, in the real application: files dragged in from another
program, a video named on the command line, picks in quick succession, and what a save
then cuts.

A drop reaches the page as the shell's description of the file (name, size, time, type
and the preview's loopback URL): the page never reads the file, so a drop costs the same
whatever the file's size.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from appdriver import App, REPO, app_binary, process_tree_rss
from dragging import ON_WINDOW, drag

sys.path.insert(0, str(REPO / "tests" / "fixtures"))
from native_media import probe, source_1080  # noqa: E402

OVERLAY = "return document.body.classList.contains('dragover')"


# ---- helpers ------------------------------------------------------------------

def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *map(str, args)], check=True, stdin=subprocess.DEVNULL)


def loaded(app, name, width=1920, min_seconds=3.9, timeout=30):
    """Waits until the editor has the video `name` with its size and duration."""
    try:
        app.wait_for("return S.srcLabel === arguments[0] && S.vw === arguments[1] && S.dur > arguments[2]",
                     timeout, name, width, min_seconds)
    except AssertionError as e:
        state = app.js("return {label: S.srcLabel, vw: S.vw, dur: S.dur, status: $('status').textContent,"
                       " ready: v.readyState, network: v.networkState}")
        raise AssertionError(f"{e}; the page has {state}") from None


def file_key(path):
    st = os.stat(path)
    return {"name": path.name, "size": st.st_size, "lastModified": st.st_mtime_ns // 1_000_000}


def watch_toasts(app):
    app.js("window.__toasts = []; const real = window.toast;"
           "window.toast = (m, ...rest) => { window.__toasts.push(m); real(m, ...rest); };")


def save(app, timeout=90):
    """Clicks the save button and returns the toast that ends the run."""
    app.js("window.__toasts = [];")
    app.click("#saveBtn")
    app.wait_for("return !$('saveBtn').disabled && window.__toasts.length > 0", timeout)
    return app.js("return window.__toasts[window.__toasts.length - 1]")


def add_clip(app, start, end):
    app.js("S.activeClip = null; S.in = arguments[0]; S.out = arguments[1]; writeRangeFields(); rebuild();",
           start, end)
    app.click("#addClip")


def screen_point(app, selector):
    """Where `selector` is on the screen, brought into the window's view first."""
    return tuple(app.js("""const el = document.querySelector(arguments[0]);
        el.scrollIntoView({block: 'center'});
        const r = el.getBoundingClientRect();
        return [Math.round(window.screenX + r.left + r.width / 2), Math.round(window.screenY + r.top + r.height / 2)];""",
                        selector))


def streams(path, kind):
    return [s for s in probe(path)["streams"] if s["codec_type"] == kind]


@pytest.fixture
def videos(home):
    folder = home / "Videolar"
    folder.mkdir()
    return folder


# ---- drops ----------------------------------------------------------------------

def test_a_drop_shows_the_overlay_and_loads_the_description_without_reading_the_file(app, videos):
    film = Path(source_1080(str(videos / "çekim 1.mp4")))
    # The overlay shows while the drag is over the window (else this drag never ends).
    drag(app, film, ON_WINDOW, until=OVERLAY)
    loaded(app, film.name)
    assert app.js(OVERLAY) is False
    assert app.js("return previewState.loadedFile") == file_key(film)
    assert app.js("return S.src").startswith("http://127.0.0.1:")
    # Nothing but the preview reads the file, range by range; the page fetches none of it.
    assert app.js("return performance.getEntriesByType('resource').map(e => e.name)"
                  ".filter(n => n !== S.src && !n.includes('/__bridge/'))") == []


def test_a_cancelled_drag_leaves_nothing_for_a_later_drop_of_text(app, home, videos):
    first = Path(source_1080(str(videos / "birinci.mp4")))
    second = Path(source_1080(str(videos / "ikinci.mp4")))
    drag(app, first, ON_WINDOW)
    loaded(app, first.name)
    add_clip(app, 0.5, 1.5)
    watch_toasts(app)

    # Cancelled over the window, and taken back off it: the overlay goes each time.
    drag(app, second, ON_WINDOW, end="escape", until=OVERLAY)
    app.wait_for("return !document.body.classList.contains('dragover')", 10)
    drag(app, second, ON_WINDOW, end="away", until=OVERLAY)
    app.wait_for("return !document.body.classList.contains('dragover')", 10)

    # Text dropped into the output-name field is the field's; no video comes with it.
    # The engine tells the field of the drag on the pointer's first position over it.
    app.js("window.__over = false; $('oname').addEventListener('dragenter', () => { window.__over = true; });")
    drag(app, ("--text", "yeni ad"), screen_point(app, "#oname"), until="return window.__over")
    app.wait_for("return $('oname').value.includes('yeni ad')", 10)
    app.js("$('oname').value = S.oname;")
    assert app.js("return [S.srcLabel, S.clips.length, previewState.loadedFile.name]") == [first.name, 1, first.name]
    # The save cuts the first video by its clip, and is named after it.
    assert save(app) == "✓ Downloads → birinci-klip.mp4 · ⚡ kayıpsız"  # the whole frame, kept as coded
    assert abs(float(streams(home / "Downloads" / "birinci-klip.mp4", "video")[0]["duration"]) - 1.0) < 0.1
    assert app.js("return [S.srcLabel, S.clips.length]") == [first.name, 1]


def test_the_save_cuts_the_video_the_editing_state_came_from(app, home, videos):
    first = Path(source_1080(str(videos / "ses var.mp4")))
    # A capture codec this preview cannot show but the save's ffmpeg reads; no sound.
    other = videos / "yakalama.avi"
    ffmpeg("-f", "lavfi", "-i", "color=c=red:size=1920x1080:rate=30:duration=4", "-c:v", "utvideo", other)
    drag(app, first, ON_WINDOW)
    loaded(app, first.name)
    add_clip(app, 0.4, 1.4)
    add_clip(app, 2.5, 3.5)
    watch_toasts(app)

    drag(app, other, ON_WINDOW)
    app.wait_for("return $('status').textContent.startsWith('hata: ')", 30)
    assert app.js("return [S.srcLabel, S.vw, S.clips.length]") == [other.name, 1920, 2]
    # Named after the video the editing state came from.
    assert save(app) == "✓ Downloads → ses var-klip.mp4 · ⚡ kayıpsız"  # the whole frame, kept as coded
    saved = home / "Downloads" / "ses var-klip.mp4"
    # The first video's two clips, with its sound: the other file has none.
    assert abs(float(streams(saved, "video")[0]["duration"]) - 2.0) < 0.1
    assert len(streams(saved, "audio")) == 1


# ---- picks --------------------------------------------------------------------------

def test_the_latest_of_two_quick_picks_wins_whatever_order_the_shell_answers_in(app, videos):
    first = Path(source_1080(str(videos / "önce.mp4")))
    second = videos / "sonra.mp4"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=2", "-c:v", "libx264", "-preset",
           "ultrafast", "-pix_fmt", "yuv420p", second)
    # The shell's answer to the first pick is held back until the second pick's has come.
    app.js("""const real = window.fetch; let asked = 0; window.__held = []; window.__urls = 0;
        const realUrl = URL.createObjectURL;
        URL.createObjectURL = function () { window.__urls++; return realUrl.apply(URL, arguments); };
        window.fetch = function (url, init) {
            const answer = real.apply(this, arguments);
            if (!(init && String(init.body).includes('"kaynak"')) || ++asked > 1) return answer;
            return answer.then((r) => new Promise((go) => window.__held.push(() => go(r))));
        };""")
    app.send_keys("#pick", str(first))
    app.wait_for("return window.__held.length === 1", 10)
    app.send_keys("#pick", str(second))
    loaded(app, second.name, width=640, min_seconds=1.9)
    app.js("window.__held.forEach((go) => go())")
    # WebDriver hands the page files the shell never saw, so each pick falls back to an
    # object URL of its own; once both are made, every reaction to the late answer has run.
    app.wait_for("return window.__urls === 2", 10)
    assert app.js("return [S.srcLabel, S.vw]") == [second.name, 640]


def test_a_video_whose_name_is_not_utf8_loads_readably_and_saves(app, home, videos):
    # Common on files from old cameras and archives: a Latin-1 "ç" in the name.
    made = Path(source_1080(str(videos / "yapım.mp4")))
    film = Path(os.fsdecode(os.fsencode(videos) + b"/klip-\xe7ekim.mp4"))
    made.rename(film)
    drag(app, film, ON_WINDOW)
    loaded(app, "klip-\ufffdekim.mp4")
    watch_toasts(app)
    add_clip(app, 1.0, 2.0)
    # Named after the video, whose picture is kept as coded (the whole frame).
    head, tail = "✓ Downloads → ", " · ⚡ kayıpsız"
    said = save(app)
    assert said.startswith(head) and said.endswith(tail), said
    name = said[len(head):-len(tail)]
    assert name.startswith("klip-") and name.endswith("-klip.mp4"), name
    assert len(streams(home / "Downloads" / name, "video")) == 1


# ---- the command line ---------------------------------------------------------------

def test_a_video_named_on_the_command_line_opens_as_a_pick_and_saves_natively(display, home, videos):
    film = Path(source_1080(str(videos / "komut satırı.mp4")))
    app = App(display, home, args=[film, videos / "ikinci.mp4"])
    try:
        loaded(app, film.name)
        assert app.js("return previewState.loadedFile") == file_key(film)
        watch_toasts(app)
        add_clip(app, 1.0, 2.0)
        assert save(app) == "✓ Downloads → komut satırı-klip.mp4 · ⚡ kayıpsız"  # the whole frame, kept as coded
        assert len(streams(home / "Downloads" / "komut satırı-klip.mp4", "audio")) == 1
    finally:
        app.quit()


@pytest.mark.parametrize("name, why", [("yok.mp4", "böyle bir dosya yok"), ("", "bir dosya değil")])
def test_a_path_that_cannot_be_opened_is_told_in_the_status_badge(display, home, videos, name, why):
    path = videos / name if name else videos
    app = App(display, home, args=[path])
    try:
        app.wait_for("return $('status').className === 'status err'", 20)
        assert app.js("return $('status').textContent") == f'video açılamadı: "{path}" ({why})'
        assert app.js("return [S.src, S.vw]") == ["", 0]
    finally:
        app.quit()


def test_version_help_and_unknown_options_answer_without_a_window(tmp_path):
    def run(*args):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        return subprocess.run([app_binary(), *args], capture_output=True, text=True, timeout=30, env=env,
                              cwd=tmp_path)

    version = run("--version")
    project = next(line for line in (REPO / "CMakeLists.txt").read_text().splitlines()
                   if line.startswith("project("))
    assert (version.returncode, version.stdout, version.stderr) == (
        0, f"KavrinVideo {project.split('VERSION ')[1].split()[0]}\n", "")
    helped = run("--help")
    assert helped.returncode == 0 and helped.stderr == ""
    assert helped.stdout.startswith("Kullanım: kavrinvideo [VİDEO]\n")
    refused = run("--tam-ekran", "film.mp4")
    assert (refused.returncode, refused.stdout) == (2, "")
    assert refused.stderr == 'kavrinvideo: bilinmeyen seçenek: "--tam-ekran"\n' + helped.stdout


# ---- a big file ---------------------------------------------------------------------

def looped_video(folder, size_bytes):
    """A real 1080p H.264 video of about `size_bytes`, made by copying a short one over and over."""
    short = folder / "kısa.mp4"
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=2", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
           "-qp", "12", "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac", "-shortest", short)
    loops = max(1, size_bytes // short.stat().st_size)
    big = folder / "büyük.mp4"
    ffmpeg("-stream_loop", loops - 1, "-i", short, "-c", "copy", big)
    short.unlink()
    return big


def settled_rss(app, name):
    """The tree's memory once `name` plays and the work a load starts is over: the player
    has set up its decoders and copied the whole file into its own cache on disk (while
    it copies, the web processes hold the data in flight, over a hundred MiB however large
    the file), and the waveform's reading of the sound and the frames' pass over the file
    are done (no ffmpeg in the tree), so what the tree holds no longer depends on when it
    is read."""
    app.wait_for("return S.srcLabel === arguments[0] && v.currentTime > 1", 60, name)
    app.wait_for("return waveState.levels !== null && frameState.overview && !frameState.busy"
                 " && v.buffered.length === 1 && v.buffered.end(0) >= v.duration - 0.5", 180)
    return process_tree_rss(app.pid())


def test_a_drop_costs_memory_flat_in_the_file_size(app, videos):
    """A 2 GB drop against a 100 MB drop of the same footage, in one session: the page never
    reads the file, so what the shell and its web processes hold for the larger file is what
    they hold for the smaller one, give or take the player's buffers, never a share of the
    file. (The first video of a session sets up the media stack, whatever its size, so a
    short clip of the same footage pays for that before either is measured.)"""
    if shutil.disk_usage(videos).free < 5 * 1024 ** 3:
        pytest.skip("less than 5 GB free for the 2 GB video")
    big = looped_video(videos, 2 * 1024 ** 3)
    assert big.stat().st_size > 1800 * 1024 ** 2
    medium = videos / "orta.mp4"
    ffmpeg("-i", big, "-fs", 100 * 1024 ** 2, "-c", "copy", medium)
    short = videos / "kısa.mp4"
    ffmpeg("-i", big, "-t", "2", "-c", "copy", short)
    drag(app, short, ON_WINDOW)
    app.wait_for("return S.srcLabel === arguments[0] && S.vw === 1920", 60, short.name)
    before = settled_rss(app, short.name)

    grown = {}
    for video, seconds in ((medium, 5), (big, 60)):
        drag(app, video, ON_WINDOW)
        loaded(app, video.name, min_seconds=seconds, timeout=60)
        assert app.js("return previewState.loadedFile.size") == video.stat().st_size
        grown[video] = settled_rss(app, video.name) - before
    extra = grown[big] - grown[medium]
    # Growth in proportion to the file would be the size difference itself or a good part of
    # it. What does not depend on the size still varies from run to run: the web processes'
    # heaps keep part of what they held in flight while the player copied the file (up to
    # 150-200 MiB on a busy machine), so the bound is a quarter of the difference, 475 MiB.
    limit = (big.stat().st_size - medium.stat().st_size) // 4
    assert extra < limit, (f"after the 100 MB drop the tree had grown by {grown[medium] / 2**20:.0f} MiB, "
                           f"after the 2 GB drop by {grown[big] / 2**20:.0f} MiB")
