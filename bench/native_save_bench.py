#!/usr/bin/env python3
"""A native save inside the application against its own ffmpeg command run
alone, on real-looking 1080p footage, measured side by side in one run.

    /usr/bin/python3 bench/native_save_bench.py [runs] [--playing]

The footage is the shared real clip (../shared/media/crystal.mp4, 720x480,
12 s of filmed material) scaled and cropped to 1920x1080 and encoded as a
camera would (H.264 High, AAC), twice over end to end (24 s): real texture
and motion, unlike a test pattern, which x264 encodes several times faster.

Each run drops another video and then the file on the window (as from a
file manager), selects two clips of 9 s in all, asks for the picture to be
encoded anew (the save that costs; a lossless save has a benchmark of its
own), clicks save and times it in the page from the click to the success
toast. Its ffmpeg command is read from /proc while it runs and
replayed alone, with the same arguments, once the application has closed:
the baseline. Runs alternate, so a machine busy with other work weighs on
both. Printed: the medians, and the application's time as a ratio of the
baseline (the goal: at most 1.15).

--playing leaves the preview playing during the save, as the page did before
it paused it (through a page hook of this benchmark), for comparison.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "app"))
from appdriver import App, Xvfb  # noqa: E402
from test_native_save import drag_onto_window  # noqa: E402

# The shared media folder beside the project (or beside the folder of worktrees).
FOOTAGE = next((p for p in (ROOT.parent / "shared" / "media" / "crystal.mp4",
                            ROOT.parent.parent / "shared" / "media" / "crystal.mp4") if p.exists()),
               ROOT.parent / "shared" / "media" / "crystal.mp4")
CLIPS = [(1.0, 5.5), (14.0, 18.5)]


def footage_1080(path):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-stream_loop", "1", "-i", str(FOOTAGE),
                    "-vf", "scale=1920:-2:flags=lanczos,crop=1920:1080,setsar=1",
                    "-c:v", "libx264", "-preset", "medium", "-crf", "18", "-profile:v", "high", "-g", "60",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart", str(path)],
                   check=True, stdin=subprocess.DEVNULL)


def ffmpeg_below(pid):
    """The argument list of the save's ffmpeg (the one writing into Downloads) that the process
    `pid` has started, if one runs: the waveform's ffmpeg of a new video may run beside it."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1]) != pid:
                continue
            args = (entry / "cmdline").read_bytes().split(b"\0")[:-1]
        except (OSError, IndexError, ValueError):
            continue
        if args and args[0] == b"ffmpeg" and b"/Downloads/" in args[-1]:
            return [a.decode() for a in args]
    return None


def save_in_app(display, work, source, playing):
    home = work / "home"
    shutil.rmtree(home, ignore_errors=True)
    (home / "Downloads").mkdir(parents=True)
    app = App(display, home)
    try:
        # As a user works: another video first, then the one to save, both from the file manager.
        drag_onto_window(app, source.with_name("önceki.mp4"))
        drag_onto_window(app, source)
        app.js("S.clips = arguments[0].map(([i, o], k) => ({id: k + 1, name: 'k' + k, in: i, out: o, selected: true}));"
               "S.nextClipId = 3; renderClips(); rebuild();", CLIPS)
        if playing:
            # The page as it was: the preview plays on while ffmpeg encodes.
            app.js("v.muted = true; v.play(); const realPause = v.pause.bind(v);"
                   "v.pause = () => { if ($('saveBtn').disabled) return; realPause(); };")
        app.js("window.__bench = {}; const realToast = window.toast;"
               "window.__benchDone = new Promise((r) => { window.__benchEnd = r; });"
               "window.toast = (m, ...rest) => { window.__bench.end = performance.now(); window.__bench.text = m;"
               " window.__benchEnd(window.__bench); realToast(m, ...rest); };"
               "window.__bench.start = performance.now(); $('saveReencode').checked = true; $('saveBtn').click();")
        pid = int((app.workdir / "pid").read_text())
        # Nothing asks the page anything while it saves (each question is work for the web
        # process): the command is looked for in /proc until it shows, then one call waits.
        command = None
        deadline = time.time() + 300
        while command is None and time.time() < deadline:
            command = ffmpeg_below(pid)
            time.sleep(0.05)
        answer = app.await_js("window.__benchDone", timeout=300)
        if not answer.get("ok"):
            raise RuntimeError(f"the save did not end: {answer}")
        done = answer["value"]
        if not done["text"].startswith("✓ Downloads → "):
            raise RuntimeError(done["text"])
        if command is None:
            raise RuntimeError("the save's ffmpeg was not seen")
        return (done["end"] - done["start"]) / 1000, command
    finally:
        app.close_window()
        app.quit()


def ffmpeg_alone(command, work):
    out = work / "alone.mp4"
    # The last argument is the save's hidden part file in Downloads: written here instead.
    args = command[:-1] + ["file:" + str(out)]
    t0 = time.monotonic()
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, PATH="/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"))
    seconds = time.monotonic() - t0
    out.unlink()
    return seconds


def main():
    argv = [a for a in sys.argv[1:] if not a.startswith("--")]
    runs = int(argv[0]) if argv else 3
    playing = "--playing" in sys.argv
    work = Path(tempfile.mkdtemp(prefix="kv-save-bench-"))
    x = Xvfb()
    try:
        source = work / "kaynak 1080p.mp4"
        footage_1080(source)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-ss", "5", "-i", str(source), "-t", "8", "-c", "copy",
                        str(source.with_name("önceki.mp4"))], check=True, stdin=subprocess.DEVNULL)
        selected = sum(o - i for i, o in CLIPS)
        app_times, alone_times = [], []
        for n in range(runs):
            app_seconds, command = save_in_app(x.display, work, source, playing)
            app_times.append(app_seconds)
            alone_times.append(ffmpeg_alone(command, work))
            print(f"run {n + 1}: application {app_seconds:.2f} s, its ffmpeg alone {alone_times[-1]:.2f} s",
                  flush=True)
        med = statistics.median
        print(f"footage: {FOOTAGE.name} as 1920x1080 H.264/AAC, {selected:.1f} s selected in {len(CLIPS)} clips"
              f"{', preview playing' if playing else ''}")
        print(f"ffmpeg alone (same arguments):  median {med(alone_times):.2f} s "
              f"({med(alone_times) / selected:.2f}x real time)")
        print(f"native save in the application: median {med(app_times):.2f} s "
              f"({med(app_times) / med(alone_times):.2f}x ffmpeg alone; goal at most 1.15)")
        load = os.getloadavg()[0]
        print(f"load average at the end: {load:.1f} on {os.cpu_count()} cores")
    finally:
        x.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
