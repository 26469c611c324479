"""The timeline in the application: the sound's envelope the shell measures for a loaded file,
and the editor's keys through the real window."""
import subprocess

from appdriver import App


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *map(str, args)], check=True, stdin=subprocess.DEVNULL)


def make_video(path, sound):
    """Four seconds of picture; `sound` a list of (kind, seconds) with kind "tone" or "quiet", or None."""
    inputs, labels = [], []
    for i, (kind, seconds) in enumerate(sound or []):
        source = (f"sine=frequency=440:sample_rate=48000:duration={seconds}" if kind == "tone"
                  else f"anullsrc=r=48000:cl=mono:d={seconds}")
        inputs += ["-f", "lavfi", "-i", source]
        labels.append(f"[{i + 1}]")
    audio = (["-filter_complex", "".join(labels) + f"concat=n={len(labels)}:v=0:a=1[a]", "-map", "0:v", "-map", "[a]",
              "-c:a", "aac"] if sound else [])
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=4", *inputs, *audio,
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart", path)
    return path


def levels_of(app, name):
    app.wait_for("return S.srcLabel === arguments[0] && S.vw === 640", 30, name)
    app.wait_for("return !!waveState.levels && !$('wave').hidden", 60)
    return app.js("return { rate: waveState.rate, levels: waveState.levels, dur: S.dur };")


def loudness(levels, rate, start, end):
    part = levels[int(start * rate):int(end * rate)]
    return sum(part) / len(part)


def test_the_envelope_shows_where_each_file_has_sound_and_nothing_without_sound(display, home):
    videos = home / "Videos"
    videos.mkdir()
    cases = [
        (make_video(videos / "önce sessiz.mp4", [("quiet", 2), ("tone", 2)]), "quiet", "loud"),
        (make_video(videos / "sonra sessiz.mp4", [("tone", 2), ("quiet", 2)]), "loud", "quiet"),
    ]
    for path, first, second in cases:
        app = App(display, home, args=[path])
        try:
            got = levels_of(app, path.name)
            rate, levels = got["rate"], got["levels"]
            assert abs(len(levels) / rate - got["dur"]) < 0.2, (len(levels), rate, got["dur"])
            halves = ["loud" if loudness(levels, rate, a, b) > 128 else "quiet" if loudness(levels, rate, a, b) < 10
                      else "?" for a, b in ((0.2, 1.8), (2.2, 3.8))]
            assert halves == [first, second], path.name
            # The part in view follows the zoom: at 16× around the start only the first half shows.
            app.js("v.pause(); v.currentTime = 0; setTlZoom(16);")
            painted = app.js("""const c = $('wave');
                const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                let n = 0;
                for (let i = 3; i < d.length; i += 4) if (d[i]) n++;
                return n;""")
            assert (painted > 0) == (first == "loud"), (path.name, painted)
        finally:
            app.quit()

    mute = make_video(videos / "sessiz.mp4", None)
    app = App(display, home, args=[mute])
    try:
        app.wait_for("return S.srcLabel === arguments[0] && S.vw === 640", 30, mute.name)
        answer = app.await_js("hostBridge.command.call('dalga', { source: previewState.loadedFile })")
        assert answer == {"ok": True, "value": {"rate": 100, "levels": []}}, answer
        assert app.js("return $('wave').hidden")
    finally:
        app.quit()


def test_space_after_a_click_on_a_button_plays_and_pauses_instead_of_pressing_it(display, home):
    videos = home / "Videos"
    videos.mkdir()
    path = make_video(videos / "tuşlar.mp4", [("tone", 4)])
    app = App(display, home, args=[path])
    try:
        app.wait_for("return S.vw === 640 && S.dur > 0", 30)
        app.click("#addClip")
        app.wait_for("return S.clips.length === 1", 10)
        was_paused = app.js("return v.paused")
        app.xdotool("key", "space")
        app.wait_for("return v.paused !== arguments[0]", 10, was_paused)
        assert app.js("return S.clips.length") == 1
    finally:
        app.quit()
