#!/usr/bin/python3
"""Dubbing pipeline benchmark (run on demand, not in CI).

On a generated talk (default 10 minutes, 150 segments) with the local
speech engine, prints each figure beside a baseline measured in the same run:

  (a) the dub mix call against one plain ffmpeg pass that copies the
      picture and encodes the sound to AAC;
  (b) burned captions (renderer + overlay encode) against one plain
      re-encode of the same video;
  (c) the pipeline's own work per segment outside the speech engine
      (conversions, probing, fitting, Python) against the engine's time.

    /usr/bin/python3 bench/pipeline_bench.py [--minutes 10] [--segments 150]
"""

import argparse
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "fixtures"))
import media  # noqa: E402
import services  # noqa: E402

SHELL_PATH = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"


def load_dub():
    spec = importlib.util.spec_from_file_location("dub", ROOT / "pipeline" / "dub.py")
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def timed(args):
    t = time.perf_counter()
    subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t


class CallClock:
    """Wraps the pipeline's one program runner and adds up time per program."""

    def __init__(self, dub):
        self.real = dub.sh
        self.by_prog = {}
        self.mix = self.burn_encode = 0.0

    def __call__(self, args, **kw):
        t = time.perf_counter()
        try:
            return self.real(args, **kw)
        finally:
            dt = time.perf_counter() - t
            prog = os.path.basename(args[0])
            if "-filter_complex" in args:
                graph = args[args.index("-filter_complex") + 1]
                if "amix" in graph:
                    self.mix += dt
                else:
                    self.burn_encode += dt
            else:
                self.by_prog[prog] = self.by_prog.get(prog, 0.0) + dt

    def reset(self):
        self.by_prog.clear()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=10.0)
    ap.add_argument("--segments", type=int, default=150)
    ap.add_argument("--size", default="640x360")
    ap.add_argument("--keep", help="keep the work folder here")
    a = ap.parse_args()

    os.environ["PATH"] = SHELL_PATH
    dub = load_dub()
    work = Path(a.keep) if a.keep else Path(tempfile.mkdtemp(prefix="kvbench_"))
    work.mkdir(parents=True, exist_ok=True)
    dub.EL_KEY_FILE = str(work / "no-elevenlabs-key")
    dub.EDGE_BIN = str(work / "no-edge-tts")
    clock = CallClock(dub)
    dub.sh = clock

    seconds = a.minutes * 60
    video = work / "talk.mp4"
    t = time.perf_counter()
    media.talk(str(video), [], duration=seconds, size=a.size, rate=25, preset="veryfast")
    print("generated %s: %.0f s, %s, in %.1f s" % (video.name, seconds, a.size, time.perf_counter() - t))

    step = int(seconds * 1000 / a.segments)
    segs = [{"start": i * step + 300, "end": i * step + 300 + step * 5 // 8,
             "text": "Segment number %d of the talk." % (i + 1),
             "tr": "%s (%d)" % (services.TURKISH[i % len(services.TURKISH)], i + 1)}
            for i in range(a.segments)]

    # (c) and (a): one dubbed voice, timed per program
    out = work / "talk.dublaj-female.mp4"
    t = time.perf_counter()
    dub.dub(str(video), segs, "female", str(out))
    total = time.perf_counter() - t
    engine = clock.by_prog.get("espeak-ng", 0.0) + clock.by_prog.get("say", 0.0)
    mix = clock.mix
    per_seg_overhead = (total - mix - engine) / len(segs)
    per_seg_engine = engine / len(segs)
    per_prog = dict(clock.by_prog)

    base_a = timed(["ffmpeg", "-y", "-i", str(video), "-map", "0:v", "-map", "0:a",
                    "-c:v", "copy", "-c:a", "aac", str(work / "baseline-a.mp4")])

    # (b): burned captions against one plain re-encode
    clock.reset()
    capped = work / "talk.altyazili.mp4"
    t = time.perf_counter()
    ok = dub._burn_captions(str(video), segs, str(capped))
    burn = time.perf_counter() - t
    render = clock.by_prog.get("python3", 0.0)
    base_b = timed(["ffmpeg", "-y", "-i", str(video), "-map", "0:v", "-map", "0:a?",
                    "-c:a", "copy", str(work / "baseline-b.mp4")])

    print()
    print("(a) mix call, %d clips:             %7.2f s" % (len(segs), mix))
    print("    baseline copy + AAC pass:       %7.2f s   ratio %.2f" % (base_a, mix / base_a))
    print("(b) burned captions%s:          %7.2f s   (renderer %.2f s, encode %.2f s)"
          % ("" if ok else " FAILED", burn, render, clock.burn_encode))
    print("    baseline re-encode:             %7.2f s   ratio %.2f" % (base_b, burn / base_b))
    print("(c) per segment, speech engine:     %7.3f s" % per_seg_engine)
    print("    per segment, pipeline's own:    %7.3f s   ratio %.2f to the engine"
          % (per_seg_overhead, per_seg_overhead / per_seg_engine if per_seg_engine else 0))
    print("    of which, per segment:          %s" % ", ".join(
        "%s %.3f s" % (p, v / len(segs)) for p, v in sorted(per_prog.items())
        if p not in ("espeak-ng", "say")))
    print("    whole voice: %.1f s for %d segments" % (total, len(segs)))
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
