#!/usr/bin/env python3
"""Dropping a video from another program onto the editor, for files of about 100 MB,
1 GB and 4 GB, measured side by side in this run: the time from the release of the
mouse button until the editor has the video's size and duration, and how much the
shell and the web view's processes grew for it. Each figure is printed beside the
100 MB drop as the baseline; loading must cost the same whatever the file's size.

    /usr/bin/python3 bench/drop_bench.py [--runs N] [--earlier BINARY]

N runs (default 3), the median is shown. With --earlier, an application built from an
earlier commit is measured in the same run beside this one, drop for drop, and the
ratios between the two are printed too; for the build before drops came to the page
as descriptions (there the page read the whole file into memory first):

    mkdir /tmp/kv-earlier && git archive c7007df | tar -x -C /tmp/kv-earlier
    cmake -S /tmp/kv-earlier -B /tmp/kv-earlier/build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build /tmp/kv-earlier/build -j2
    /usr/bin/python3 bench/drop_bench.py --earlier /tmp/kv-earlier/build/kavrinvideo

The earlier build is not given the 4 GB file: it would hold all of it in memory, on a
machine shared with others.

Footage: the shared sample clip (crystal.mp4, real footage) scaled to 1080p at a
camera's bit rate (about 20 Mbit/s), then copied over and over into one file per size
by stream copy, as a long camera recording would be. Each run starts the application
afresh and first drops two seconds of the same footage, so the web view's media stack
is set up before the measured drop (that cost is the same for every size). The files
are made in a temporary folder on the same disk and removed at the end.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "app"))
from appdriver import App, WebDriverError, Xvfb, app_binary, process_tree_rss  # noqa: E402
from dragging import ON_WINDOW, drag  # noqa: E402

# Real footage, kept outside the repository in the shared media folder beside the checkout (or
# beside its folder of worktrees); KV_FOOTAGE names another clip.
FOOTAGE = Path(os.environ.get("KV_FOOTAGE") or next(
    (p for p in (HERE.parent.parent / "shared" / "media" / "crystal.mp4",
                 HERE.parent.parent.parent / "shared" / "media" / "crystal.mp4") if p.exists()),
    HERE.parent.parent / "shared" / "media" / "crystal.mp4"))
SIZES = [("100 MB", 100 * 10**6), ("1 GB", 10**9), ("4 GB", 4 * 10**9)]
EARLIER_SIZES = ["100 MB", "1 GB"]
MiB = 2**20


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *map(str, args)], check=True, stdin=subprocess.DEVNULL)


def make_files(folder):
    camera = folder / "kamera.mp4"
    ffmpeg("-i", FOOTAGE, "-vf", "scale=1920:1080", "-c:v", "libx264", "-preset", "veryfast", "-b:v", "20M",
           "-maxrate", "20M", "-bufsize", "40M", "-c:a", "copy", camera)
    files = {}
    for label, size in SIZES:
        out = folder / f"çekim {label}.mp4"
        ffmpeg("-stream_loop", max(0, size // camera.stat().st_size - 1), "-i", camera, "-c", "copy", out)
        files[label] = out
    warm = folder / "ısınma.mp4"
    ffmpeg("-i", camera, "-t", "2", "-c", "copy", warm)
    camera.unlink()
    return files, warm


def timed_drop(app, path):
    """Seconds from the button's release until the editor has the video, and the growth in bytes."""
    app.js("window.__at = null; v.addEventListener('loadedmetadata', () => {"
           " window.__at = performance.timeOrigin + performance.now(); }, {once: true});")
    before = process_tree_rss(app.pid())
    released = drag(app, path, ON_WINDOW)
    app.wait_for("return window.__at !== null && S.srcLabel === arguments[0] && S.vw > 0", 600, path.name)
    seconds = app.js("return window.__at") / 1000 - released
    return seconds, process_tree_rss(app.pid()) - before


def measure(display, binary, path, warm, scratch):
    """One drop of `path` on a freshly started `binary`, after the warm-up drop."""
    home = Path(tempfile.mkdtemp(dir=scratch))
    (home / "Downloads").mkdir()
    os.environ["KAVRINVIDEO_BIN"] = binary
    app = App(display, home)
    try:
        drag(app, warm, ON_WINDOW)
        app.wait_for("return S.srcLabel === arguments[0] && S.vw > 0", 60, warm.name)
        return timed_drop(app, path)
    finally:
        app.quit()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--earlier", help="an application built from an earlier commit, measured beside this one")
    options = parser.parse_args()
    builds = {"this": app_binary()}
    if options.earlier:
        builds["earlier"] = str(Path(options.earlier).resolve())
    scratch = Path(tempfile.mkdtemp(prefix="kavrin-drop-bench-"))
    results = {build: {label: [] for label, _ in SIZES} for build in builds}
    try:
        need = sum(size for _, size in SIZES) * 1.2 + 10**9
        free = shutil.disk_usage(scratch).free
        if free < need:
            sys.exit(f"drop_bench: {free / 10**9:.1f} GB free in {scratch}, {need / 10**9:.1f} GB needed")
        t0 = time.monotonic()
        files, warm = make_files(scratch)
        print(f"files made in {time.monotonic() - t0:.0f} s: " +
              ", ".join(f"{label} = {p.stat().st_size / 10**6:.0f} MB" for label, p in files.items()), flush=True)
        display = Xvfb()
        try:
            for run in range(options.runs):
                # Drop for drop, the two builds take turns, so both see the same machine.
                for label, _ in SIZES:
                    for build, binary in builds.items():
                        if build == "earlier" and label not in EARLIER_SIZES:
                            continue
                        try:
                            seconds, grown = measure(display.display, binary, files[label], warm, scratch)
                        except (WebDriverError, AssertionError, OSError, subprocess.SubprocessError) as e:
                            # The earlier page reads the whole file and may stop answering on the way:
                            # that drop did not load, and the run goes on.
                            print(f"run {run + 1}: {build:>7} {label:>6} did not load ({e})", flush=True)
                            continue
                        results[build][label].append((seconds, grown))
                        print(f"run {run + 1}: {build:>7} {label:>6} {seconds * 1000:7.0f} ms "
                              f"{grown / MiB:8.1f} MiB", flush=True)
        finally:
            display.stop()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    def median(build, label):
        got = results[build][label]
        if not got:
            return None
        return statistics.median(s for s, _ in got), statistics.median(g for _, g in got)

    base_label = SIZES[0][0]
    if not median("this", base_label):
        print(f"\nthis build's {base_label} drop never loaded, so no ratio")
        return
    base_time = median("this", base_label)[0]
    print(f"\ndrop to editor, median of {options.runs} runs; × base: beside this build's {base_label} drop")
    head = f"{'file':>8} {'this build':>11} {'× base':>7} {'memory':>10}"
    if options.earlier:
        head += f" {'earlier':>11} {'× base':>7} {'memory':>10} {'this/earlier':>13}"
    print(head)
    for label, _ in SIZES:
        if not median("this", label):
            print(f"{label:>8} {'no load':>11}")
            continue
        seconds, grown = median("this", label)
        row = f"{label:>8} {seconds * 1000:8.0f} ms {seconds / base_time:6.2f}× {grown / MiB:6.1f} MiB"
        if options.earlier:
            earlier = median("earlier", label)
            if earlier and median("earlier", base_label):
                e_seconds, e_grown = earlier
                e_base = median("earlier", base_label)[0]
                row += (f" {e_seconds * 1000:8.0f} ms {e_seconds / e_base:6.2f}× {e_grown / MiB:6.1f} MiB"
                        f" {seconds / e_seconds:12.2f}×")
            else:
                row += f" {'not run' if label not in EARLIER_SIZES else 'no load':>11}"
        print(row)
    loaded = [median("this", label) for label, _ in SIZES if median("this", label)]
    largest = median("this", SIZES[-1][0])
    if not loaded or not largest or not median("this", base_label):
        print("\nthis build: not every size loaded, so no ratio")
        return
    worst = max(grown for _, grown in loaded)
    print(f"\nthis build: the {SIZES[-1][0]} drop takes {largest[0] / base_time:.2f}× the {base_label} drop; "
          f"(target ≤ 1.5×); largest memory growth {worst / MiB:.1f} MiB (target < 64 MiB)")

if __name__ == "__main__":
    main()
