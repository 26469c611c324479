#!/usr/bin/env python3
"""The strip of frames and the sound's envelope under the timeline, inside the application, for a
one-hour 1080p file of real footage, against one ffmpeg pass that decodes only the key frames of
the same file, measured side by side in one run; and the memory of the shell and its web
processes with that file against a short one.

    /usr/bin/python3 bench/frames_bench.py [--footage FILE] [--minutes N] [--work DIR] [--runs N]

The footage is the shared real clip (../shared/media/crystal.mp4 beside the project, or
--footage; 720x480, 12 s) scaled once to 1920x1080 with its sound (key frame every 2 s), then
looped by stream copy to N minutes (default 60). Each run starts the application with an empty
frame cache, drops the file on the window (as from a file manager) and times from the drop until
the page's strip at zoom 1 is complete and the envelope has come; the key frame pass is timed
alone right after it. Printed: per run and the medians, and their ratio (the goal: at most 1.5),
with the time until the overview pass (key frames over the whole file, for zooming in) is done
as well. Then the resident memory of the application's process tree once all that is done, for
the 12 s file and for the long one, and their ratio (the goal: flat, about 1).
"""
import argparse
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "app"))
from appdriver import App, Xvfb, process_tree_rss  # noqa: E402
from dragging import ON_WINDOW, drag  # noqa: E402

SHARED = next((p for p in (ROOT.parent / "shared" / "media", ROOT.parent.parent / "shared" / "media")
               if (p / "crystal.mp4").exists()), ROOT.parent / "shared" / "media")


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-nostdin", *map(str, args)], check=True)


def prepare(footage, minutes, work):
    work.mkdir(parents=True, exist_ok=True)
    short = work / "crystal-1080.mp4"
    long = work / f"crystal-1080-{minutes}min.mp4"
    if not short.exists():
        ffmpeg("-i", footage, "-vf", "scale=1920:1080", "-c:v", "libx264", "-preset", "veryfast", "-g", "60",
               "-c:a", "aac", short)
    if not long.exists():
        ffmpeg("-stream_loop", "-1", "-i", short, "-t", minutes * 60, "-c", "copy", long)
    return short, long


def shown_in_app(display, path):
    """Seconds from the drop until the strip and the envelope are complete, seconds until the
    overview pass for later zooming has gone through the file too, and the memory then (when no
    ffmpeg runs any more: the shell and its web processes)."""
    home = Path(tempfile.mkdtemp(prefix="kv-frames-bench-"))
    (home / "Downloads").mkdir()
    app = App(display, home)
    try:
        app.js("v.muted = true;")
        dropped = drag(app, path, ON_WINDOW)
        while not app.js("return !!previewState.loadedFile && previewState.loadedFile.name === arguments[0]"
                         " && framesComplete() && waveState.levels !== null", path.name):
            time.sleep(0.05)
        took = time.time() - dropped
        while not app.js("return frameState.overview && !frameState.busy"):
            time.sleep(0.05)
        overview = time.time() - dropped
        app.js("v.pause();")
        return took, overview, process_tree_rss(app.pid())
    finally:
        app.quit()
        shutil.rmtree(home, ignore_errors=True)


def key_frame_pass(path):
    t0 = time.time()
    ffmpeg("-skip_frame", "nokey", "-i", path, "-map", "0:v:0", "-an", "-f", "null", "-")
    return time.time() - t0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--footage", type=Path, default=SHARED / "crystal.mp4")
    parser.add_argument("--minutes", type=int, default=60)
    parser.add_argument("--work", type=Path, default=Path(tempfile.gettempdir()) / "kv-frames-bench")
    parser.add_argument("--runs", type=int, default=1)
    opts = parser.parse_args()
    if not opts.footage.exists():
        sys.exit(f"no footage: {opts.footage} (give --footage FILE)")
    short, long = prepare(opts.footage, opts.minutes, opts.work)
    x = Xvfb()
    try:
        app_times, pass_times = [], []
        print(f"{opts.minutes} min of 1080p footage: {long}")
        for r in range(opts.runs):
            took, overview, long_rss = shown_in_app(x.display, long)
            alone = key_frame_pass(long)
            app_times.append(took)
            pass_times.append(alone)
            print(f"run {r + 1}: strip + envelope {took:.1f} s, key frame pass alone {alone:.1f} s,"
                  f" ratio {took / alone:.2f}; the overview for zooming done after {overview:.1f} s"
                  f" ({overview / alone:.2f}×)")
        a, b = statistics.median(app_times), statistics.median(pass_times)
        print(f"median: strip + envelope {a:.1f} s vs key frame pass {b:.1f} s: {a / b:.2f}× (goal ≤ 1.5×)")
        _, _, short_rss = shown_in_app(x.display, short)
        print(f"memory of the application's processes, strip and envelope shown: 12 s file {short_rss / 2**20:.0f} MiB,"
              f" {opts.minutes} min file {long_rss / 2**20:.0f} MiB: {long_rss / short_rss:.2f}× (goal: flat)")
    finally:
        x.stop()


if __name__ == "__main__":
    main()
