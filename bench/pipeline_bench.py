#!/usr/bin/python3
"""Dubbing pipeline benchmark (run on demand, not in CI).

Every figure is printed beside a baseline measured in the same run:

  (a) per segment, the pipeline's own work outside the speech engine and
      the mix (conversions, fitting, probing, Python), for the script as
      landed (git show BASE:pipeline/dub.py) and for this one, one segment
      at a time and on every processor, and the parallel speed-up; the
      speech engine's own time per segment is the yardstick;
  (b) the dub mix call against one plain ffmpeg pass that copies the
      picture and encodes the sound to AAC;
  (c) burned captions (renderer + overlay encode) against one plain
      re-encode of the same video;
  (d) the mix of a three-hour talk with 3000 segments (real footage looped
      by stream copy, a few espeak-ng clips placed 3000 times) against one
      plain copy + AAC pass over the same file.

    /usr/bin/python3 bench/pipeline_bench.py [--segments 60] [--minutes 4]
        [--base aeca4ab] [--long-segments 3000] [--no-long]
"""

import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "fixtures"))
import media  # noqa: E402
import services  # noqa: E402

SHELL_PATH = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"
# real footage beside the checkout (../shared/media), or beside the worktrees' folder
FOOTAGE = next((p / "shared" / "media" / "crystal.mp4" for p in (ROOT.parent, ROOT.parent.parent)
                if (p / "shared" / "media" / "crystal.mp4").exists()), None)


def load(path, name):
    spec = importlib.util.spec_from_file_location(name, path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def timed(args):
    t = time.perf_counter()
    subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t


class CallClock:
    """Wraps a pipeline's one program runner: time and count per program,
    the mixing runs apart (on any thread)."""

    def __init__(self, dub):
        self.real = dub.sh
        self.lock = threading.Lock()
        self.reset()
        dub.sh = self

    def reset(self):
        self.by_prog, self.count = {}, {}
        self.mix = self.burn_encode = 0.0

    def __call__(self, args, **kw):
        t = time.perf_counter()
        try:
            return self.real(args, **kw)
        finally:
            dt = time.perf_counter() - t
            prog = os.path.basename(args[0])
            graph = next((args[i + 1] for i, a in enumerate(args) if a.startswith("-filter_complex")), None)
            with self.lock:
                if graph is not None and ("amix" in graph or graph.endswith(".graph")):
                    self.mix += dt
                elif graph is not None and "overlay" in graph:
                    self.burn_encode += dt
                else:
                    self.by_prog[prog] = self.by_prog.get(prog, 0.0) + dt
                    self.count[prog] = self.count.get(prog, 0) + 1

    @property
    def engine(self):
        return self.by_prog.get("espeak-ng", 0.0) + self.by_prog.get("say", 0.0)


def voice_run(dub, clock, video, segs, voice, out, workers=None):
    """One dubbed voice; (wall time of the segments' work, engine time
    summed, calls, mix time).  The segments' work is the voicing stage
    where the script has one, else everything but the mix (the landed
    script does nothing else per run)."""
    clock.reset()
    staged = []
    if hasattr(dub, "voice_segments"):
        dub.VOICE_WORKERS = workers
        real = dub.voice_segments

        def timed_stage(*args):
            t = time.perf_counter()
            try:
                return real(*args)
            finally:
                staged.append(time.perf_counter() - t)
        dub.voice_segments = timed_stage
    t = time.perf_counter()
    try:
        dub.dub(str(video), segs, voice, str(out))
    finally:
        if staged or hasattr(dub, "voice_segments"):
            dub.voice_segments = real
    total = time.perf_counter() - t
    return (staged[0] if staged else total - clock.mix), clock.engine, dict(clock.count), clock.mix


def landed_script(base, work):
    path = work / "dub_landed.py"
    path.write_bytes(subprocess.run(["git", "-C", str(ROOT), "show", "%s:pipeline/dub.py" % base],
                                    capture_output=True, check=True).stdout)
    return path


def looped(source, seconds, out):
    loops = int(seconds // 11.9) + 1
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-stream_loop", str(loops - 1), "-i", str(source),
                    "-c", "copy", "-t", "%.3f" % seconds, str(out)], check=True, stdin=subprocess.DEVNULL)
    return out


def short_figures(a, work, new, old, clocks, workers):
    """(a), (b) and (c) on a generated talk."""
    seconds = a.minutes * 60
    video = work / "talk.mp4"
    t = time.perf_counter()
    media.talk(str(video), [], duration=seconds, size=a.size, rate=25, preset="veryfast")
    print("generated %s: %.0f s, %s, in %.1f s; %d processors" % (video.name, seconds, a.size,
                                                                  time.perf_counter() - t, workers))
    step = int(seconds * 1000 / a.segments)
    segs = [{"start": i * step + 300, "end": i * step + 300 + step * 5 // 8,
             "text": "Segment number %d of the talk." % (i + 1),
             "tr": "%s (%d)" % (services.TURKISH[i % len(services.TURKISH)], i + 1)}
            for i in range(a.segments)]
    n = len(segs)

    # (a) per segment, both voices, the landed script and this one side by side
    print("\n(a) per segment, outside the speech engine and the mix (%d segments, female + male):" % n)
    rows = {}
    for label, dub, w in (("landed, one at a time", old, None), ("now, one at a time", new, 1),
                          ("now, %d at a time" % workers, new, workers)):
        wall = engine = mix = 0.0
        calls = {}
        for voice in ("female", "male"):
            v_wall, v_engine, v_calls, v_mix = voice_run(dub, clocks[dub], video, segs, voice,
                                                         work / ("out-%s.mp4" % voice), w)
            wall, engine, mix = wall + v_wall, engine + v_engine, mix + v_mix
            for k, c in v_calls.items():
                calls[k] = calls.get(k, 0) + c
        share = engine / (w or 1)  # the engine's share of the wall time
        rows[label] = (wall, engine, (wall - share) / (2 * n), mix)
        print("    %-24s overhead %6.3f s   engine %6.3f s   ratio %5.2f   voicing %6.1f s   mix %5.1f s"
              "   programs per segment: %s" % (
                  label, rows[label][2], engine / (2 * n), rows[label][2] / (engine / (2 * n)), wall, mix,
                  ", ".join("%s %.2f" % (k, c / (2 * n)) for k, c in sorted(calls.items()))))
    before, seq, par = (rows[k][2] for k in rows)
    print("    overhead now / landed: %.2f one at a time, %.2f on %d processors"
          % (seq / before, par / before, workers))
    print("    parallel speed-up of the voicing (wall, one at a time / %d at a time): %.2f"
          % (workers, rows["now, one at a time"][0] / rows["now, %d at a time" % workers][0]))

    # the same with a speech service that takes its time, as a neural one does
    latency = 0.3
    with services.StandIns() as svc:
        def slow_speech(req):
            time.sleep(latency)
            return svc.default_speech(req)
        svc.tts_reply = slow_speech
        os.environ["ELEVENLABS_BASE_URL"] = svc.elevenlabs_base_url
        (work / "elevenlabs_key").write_text(services.ELEVEN_KEY)
        new.EL_KEY_FILE = str(work / "elevenlabs_key")
        walls = [voice_run(new, clocks[new], video, segs, "female", work / "out-el.mp4", w)[0]
                 for w in (1, workers)]
        new.EL_KEY_FILE = str(work / "no-elevenlabs-key")
    print("    with a speech service answering in %.1f s: voicing %.1f s one at a time, %.1f s %d at a time,"
          " speed-up %.2f" % (latency, walls[0], walls[1], workers, walls[0] / walls[1]))

    # (b) the mix of the last run against one plain copy + AAC pass
    base_a = timed(["ffmpeg", "-y", "-i", str(video), "-map", "0:v", "-map", "0:a",
                    "-c:v", "copy", "-c:a", "aac", str(work / "baseline-a.mp4")])
    mix = rows["now, %d at a time" % workers][3] / 2
    print("\n(b) mix call, %d clips:             %7.2f s" % (n, mix))
    print("    baseline copy + AAC pass:       %7.2f s   ratio %.2f" % (base_a, mix / base_a))

    # (c) burned captions against one plain re-encode
    clock = clocks[new]
    clock.reset()
    t = time.perf_counter()
    ok = new._burn_captions(str(video), segs, str(work / "talk.altyazili.mp4"))
    burn = time.perf_counter() - t
    base_b = timed(["ffmpeg", "-y", "-i", str(video), "-map", "0:v", "-map", "0:a?",
                    "-c:a", "copy", str(work / "baseline-b.mp4")])
    print("(c) burned captions%s:          %7.2f s   (renderer %.2f s, encode %.2f s)"
          % ("" if ok else " FAILED", burn, clock.by_prog.get("python3", 0.0), clock.burn_encode))
    print("    baseline re-encode:             %7.2f s   ratio %.2f" % (base_b, burn / base_b))



def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=4.0)
    ap.add_argument("--segments", type=int, default=60)
    ap.add_argument("--size", default="640x360")
    ap.add_argument("--base", default="aeca4ab", help="the landed commit to compare with")
    ap.add_argument("--long-segments", type=int, default=3000)
    ap.add_argument("--no-long", action="store_true")
    ap.add_argument("--only-long", action="store_true")
    ap.add_argument("--keep", help="keep the work folder here")
    a = ap.parse_args()

    os.environ["PATH"] = SHELL_PATH
    work = Path(a.keep) if a.keep else Path(tempfile.mkdtemp(prefix="kvbench_"))
    work.mkdir(parents=True, exist_ok=True)
    new = load(ROOT / "pipeline" / "dub.py", "dub_new")
    old = load(landed_script(a.base, work), "dub_landed")
    for dub in (new, old):
        dub.EL_KEY_FILE = str(work / "no-elevenlabs-key")
        dub.EDGE_BIN = str(work / "no-edge-tts")
    clocks = {new: CallClock(new), old: CallClock(old)}
    workers = new._workers()

    if not a.only_long:
        short_figures(a, work, new, old, clocks, workers)
    clock = clocks[new]
    if not a.no_long and FOOTAGE is None:
        print("(d) skipped: no real footage (shared/media/crystal.mp4) found")
    elif not a.no_long:
        # (d) a three-hour talk: 3000 segments, one clip every 3.6 s
        n_long = a.long_segments
        long_video = looped(FOOTAGE, n_long * 3.6 + 5, work / "long.mp4")
        size = long_video.stat().st_size / 2 ** 30
        clips = []
        for i, text in enumerate(services.TURKISH[:3]):
            raw, fitted = work / ("lr%d.wav" % i), work / ("ls%d.wav" % i)
            new.say_wav(text, str(raw))
            clips.append((str(fitted), new.fit_wav(str(raw), str(fitted), 3600)))
        placed = [(i * 3600 + 500, clips[i % 3][0], clips[i % 3][1]) for i in range(n_long)]
        mixdir = work / "longmix"
        mixdir.mkdir()
        laying = []
        real_lanes = new.voice_lanes

        def timed_lanes(*args):
            t = time.perf_counter()
            try:
                return real_lanes(*args)
            finally:
                laying.append(time.perf_counter() - t)
        new.voice_lanes = timed_lanes
        clock.reset()
        t = time.perf_counter()
        problem, _ = new._mix(new._source(str(long_video)), placed, str(work / ".long.part.mp4"), str(mixdir))
        took = time.perf_counter() - t
        base_d = timed(["ffmpeg", "-y", "-i", str(long_video), "-map", "0:v", "-map", "0:a",
                        "-c:v", "copy", "-c:a", "aac", str(work / "baseline-d.mp4")])
        # AAC costs more for speech than for the footage's quiet sound: the
        # same pass over the dubbed result shows what the mixing itself adds
        base_e = timed(["ffmpeg", "-y", "-i", str(work / ".long.part.mp4"), "-map", "0:v", "-map", "0:a",
                        "-c:v", "copy", "-c:a", "aac", str(work / "baseline-e.mp4")])
        print("(d) mix, %d segments, %.1f h, %.1f GiB%s: %7.1f s   (laying the voice tracks %.1f s)"
              % (n_long, n_long * 3.6 / 3600, size, " FAILED: %s" % problem if problem else "", took,
                 sum(laying)))
        print("    baseline copy + AAC pass over the source:      %7.1f s   ratio %.2f" % (base_d, took / base_d))
        print("    baseline copy + AAC pass over the dubbed file: %7.1f s   ratio %.2f" % (base_e, took / base_e))
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
