#!/usr/bin/python3
"""Dubbing pipeline benchmark (run on demand, not in CI).

Every figure is printed beside a baseline measured in the same run:

  (a) per segment, the pipeline's own work outside the speech engine and
      the mix (conversions, fitting, probing, Python), for the script as
      landed (BASE's pipeline, one script or the package) and for this one, one segment
      at a time and on every processor, and the parallel speed-up; the
      speech engine's own time per segment is the yardstick;
  (b) the dub mix call against one plain ffmpeg pass that copies the
      picture and encodes the sound to AAC;
  (c) burned captions (renderer + overlay encode), this pipeline's and the
      landed one's, against one plain re-encode of the same video, for the
      segments of (a) and for many short cues (--caption-cues);
  (d) the mix of a three-hour talk with 3000 segments (real footage looped
      by stream copy, a few espeak-ng clips placed 3000 times) against one
      plain copy + AAC pass over the same file.

    /usr/bin/python3 bench/pipeline_bench.py [--segments 60] [--minutes 4]
        [--base aeca4ab] [--long-segments 3000] [--no-long] [--caption-cues 1500]
"""

import argparse
import contextlib
import importlib.util
import io
import os
import shutil
import subprocess
import sys
import tarfile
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


def load_package(folder, name):
    """The pipeline package in `folder`, imported under `name` (its folder
    must carry that name, as the caption renderer is run by it)."""
    spec = importlib.util.spec_from_file_location(name, folder / "__init__.py",
                                                  submodule_search_locations=[str(folder)])
    pkg = importlib.util.module_from_spec(spec)
    sys.modules[name] = pkg
    spec.loader.exec_module(pkg)
    for module in ("settings", "programs", "supervisor", "media", "speech", "mixing", "captions"):
        importlib.import_module(name + "." + module)
    return pkg


class Pipeline:
    """One pipeline under measure, the package or the landed single script,
    behind the few calls the benchmark makes."""

    def __init__(self, script=None, package=None):
        self.script, self.package = script, package

    def _home(self, name):
        if self.script is not None:
            return self.script
        return {"sh": self.package.programs, "VOICE_WORKERS": self.package.settings,
                "EL_KEY_FILE": self.package.settings, "EDGE_BIN": self.package.settings,
                "voice_segments": self.package.mixing, "voice_lanes": self.package.mixing}[name]

    def get(self, name):
        return getattr(self._home(name), name)

    def set(self, name, value):
        setattr(self._home(name), name, value)

    @contextlib.contextmanager
    def timing(self, name, times):
        """For the block, each call of `name` appends its wall time to times."""
        home = self._home(name)
        real = getattr(home, name)

        def timed_call(*args):
            t = time.perf_counter()
            try:
                return real(*args)
            finally:
                times.append(time.perf_counter() - t)
        setattr(home, name, timed_call)
        try:
            yield
        finally:
            setattr(home, name, real)

    def staged(self):
        return self.package is not None or hasattr(self.script, "voice_segments")

    def workers(self):
        return self.package.supervisor.workers() if self.package else self.script._workers()

    def dub(self, video, segs, voice, out):
        (self.package.mixing if self.package else self.script).dub(video, segs, voice, out)

    def burn(self, video, segs, out):
        if self.package:
            return self.package.captions.burn_captions(video, segs, out)
        return self.script._burn_captions(video, segs, out)

    def clip(self, text, raw, fitted, slot):
        """One offline clip fitted to `slot`: its placed length."""
        if self.package is None:
            self.script.say_wav(text, raw)
            return self.script.fit_wav(raw, fitted, slot)
        speech = self.package.speech
        pending = speech.synthesize(text, raw, False, raw + ".raw")
        if pending is not None:
            speech.finish_clips([pending + (raw,)])
        return speech.fit_clips([(raw, fitted, slot)])[0]

    def mix(self, video, placed, part, work):
        if self.package:
            return self.package.mixing.mix(self.package.media.source(video), placed, part, work)
        return self.script._mix(self.script._source(video), placed, part, work)


def load_script(path, name):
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
        self.real = dub.get("sh")
        self.lock = threading.Lock()
        self.reset()
        dub.set("sh", self)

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
    staging = dub.staged()
    if staging:
        dub.set("VOICE_WORKERS", workers)
    t = time.perf_counter()
    with dub.timing("voice_segments", staged) if staging else contextlib.nullcontext():
        dub.dub(str(video), segs, voice, str(out))
    total = time.perf_counter() - t
    return (staged[0] if staged else total - clock.mix), clock.engine, dict(clock.count), clock.mix


def landed(base, work):
    """The pipeline as it was at `base`: one script, or the package."""
    git = ["git", "-C", str(ROOT)]
    files = subprocess.run(git + ["ls-tree", "-r", "--name-only", base, "pipeline/"],
                           capture_output=True, text=True, check=True).stdout.split()
    if "pipeline/dub.py" in files:
        path = work / "dub_landed.py"
        path.write_bytes(subprocess.run(git + ["show", "%s:pipeline/dub.py" % base],
                                        capture_output=True, check=True).stdout)
        return Pipeline(script=load_script(path, "dub_landed"))
    tar = subprocess.run(git + ["archive", base, "pipeline/kavrindub"], capture_output=True, check=True).stdout
    folder = work / "landed"
    with tarfile.open(fileobj=io.BytesIO(tar)) as t:
        t.extractall(folder)
    named = folder / "kavrindub_landed"
    (folder / "pipeline" / "kavrindub").rename(named)
    return Pipeline(package=load_package(named, "kavrindub_landed"))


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
        new.set("EL_KEY_FILE", str(work / "elevenlabs_key"))
        walls = [voice_run(new, clocks[new], video, segs, "female", work / "out-el.mp4", w)[0]
                 for w in (1, workers)]
        new.set("EL_KEY_FILE", str(work / "no-elevenlabs-key"))
    print("    with a speech service answering in %.1f s: voicing %.1f s one at a time, %.1f s %d at a time,"
          " speed-up %.2f" % (latency, walls[0], walls[1], workers, walls[0] / walls[1]))

    # (b) the mix of the last run against one plain copy + AAC pass
    base_a = timed(["ffmpeg", "-y", "-i", str(video), "-map", "0:v", "-map", "0:a",
                    "-c:v", "copy", "-c:a", "aac", str(work / "baseline-a.mp4")])
    mix = rows["now, %d at a time" % workers][3] / 2
    print("\n(b) mix call, %d clips:             %7.2f s" % (n, mix))
    print("    baseline copy + AAC pass:       %7.2f s   ratio %.2f" % (base_a, mix / base_a))

    # (c) burned captions, now and landed, against one plain re-encode
    base_b = timed(["ffmpeg", "-y", "-i", str(video), "-map", "0:v", "-map", "0:a?",
                    "-c:a", "copy", str(work / "baseline-b.mp4")])
    cues = [{"start": i * 200, "end": i * 200 + 150, "text": "", "tr": "Altyazı %d" % (i + 1)}
            for i in range(min(a.caption_cues, int(seconds * 5)))]
    print("\n(c) burned captions against a plain re-encode (%.2f s):" % base_b)
    for label, captions in (("%d segments" % n, segs), ("%d short cues" % len(cues), cues)):
        for who, dub in (("now", new), ("landed", old)):
            clock = clocks[dub]
            clock.reset()
            t = time.perf_counter()
            ok = dub.burn(str(video), captions, str(work / "talk.altyazili.mp4"))
            burn = time.perf_counter() - t
            print("    %-16s %-7s %7.2f s   ratio %5.2f   (renderer %.2f s, encode %.2f s)%s"
                  % (label, who, burn, burn / base_b, clock.by_prog.get("python3", 0.0), clock.burn_encode,
                     "" if ok else "   FAILED"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=4.0)
    ap.add_argument("--segments", type=int, default=60)
    ap.add_argument("--size", default="640x360")
    ap.add_argument("--base", default="aeca4ab", help="the landed commit to compare with")
    ap.add_argument("--long-segments", type=int, default=3000)
    ap.add_argument("--no-long", action="store_true")
    ap.add_argument("--only-long", action="store_true")
    ap.add_argument("--caption-cues", type=int, default=1500)
    ap.add_argument("--keep", help="keep the work folder here")
    a = ap.parse_args()

    os.environ["PATH"] = SHELL_PATH
    work = Path(a.keep) if a.keep else Path(tempfile.mkdtemp(prefix="kvbench_"))
    work.mkdir(parents=True, exist_ok=True)
    new = Pipeline(package=load_package(ROOT / "pipeline" / "kavrindub", "kavrindub"))
    old = landed(a.base, work)
    for dub in (new, old):
        dub.set("EL_KEY_FILE", str(work / "no-elevenlabs-key"))
        dub.set("EDGE_BIN", str(work / "no-edge-tts"))
    clocks = {new: CallClock(new), old: CallClock(old)}
    workers = new.workers()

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
            clips.append((str(fitted), new.clip(text, str(raw), str(fitted), 3600)))
        placed = [(i * 3600 + 500, clips[i % 3][0], clips[i % 3][1]) for i in range(n_long)]
        mixdir = work / "longmix"
        mixdir.mkdir()
        laying = []
        clock.reset()
        t = time.perf_counter()
        with new.timing("voice_lanes", laying):
            problem, _ = new.mix(str(long_video), placed, str(work / ".long.part.mp4"), str(mixdir))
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
