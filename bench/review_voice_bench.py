#!/usr/bin/python3
"""The review before voicing, against voicing straight away (run on demand).

60 segments voiced with espeak-ng (the offline engine): a review run, which
voices and measures every line, followed by the voice run of the reviewed
texts, against one voice run without a review, each from an empty clip
cache and from the same Turkish SRT beside the same video.  The voice run
after a review takes every clip from the cache, so the two together should
cost little more than the voice run alone (goal: at most 1.1 times).

    /usr/bin/python3 bench/review_voice_bench.py [--segments 60] [--rounds 3]
        [--pyz build/generated/dub.pyz]
"""

import argparse
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "fixtures"))
import media  # noqa: E402

SHELL_PATH = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"
LINES = [
    "Merhaba, bu kısa videoya hoş geldiniz.",
    "Bugün basit bir fikre bakıyoruz.",
    "Teşekkürler, yakında görüşmek üzere.",
    "Bu bölümde birkaç örnek göreceğiz ve sonra devam edeceğiz.",
    "Şimdi bir sonraki adıma geçelim.",
    "Bunu daha önce hiç böyle düşünmemiştim.",
]


def ts(ms):
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def srt(cues):
    return "".join("%d\n%s --> %s\n%s\n\n" % (n, ts(a), ts(b), t) for n, (a, b, t) in enumerate(cues, 1))


class Runner:
    def __init__(self, pipeline, root):
        self.pipeline = pipeline
        self.root = root

    def env(self, home):
        return {"PATH": SHELL_PATH, "HOME": str(home), "TMPDIR": str(self.root / "tmp"), "LANG": "C.UTF-8"}

    def run(self, home, *args):
        started = time.monotonic()
        p = subprocess.run(["/usr/bin/python3", "-u", str(self.pipeline), *map(str, args)],
                           env=self.env(home), capture_output=True, text=True)
        if p.returncode != 0:
            sys.exit("pipeline failed: " + p.stderr[-600:])
        return time.monotonic() - started, p.stdout.splitlines()[-1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--segments", type=int, default=60)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--pyz", help="the built pipeline (default: the package folder)")
    a = ap.parse_args()
    pipeline = Path(a.pyz) if a.pyz else ROOT / "pipeline" / "kavrindub"
    root = Path(tempfile.mkdtemp(prefix="kv_review_bench_"))
    try:
        (root / "tmp").mkdir()
        video = root / "talk.mp4"
        step = 3000
        media.solid(str(video), duration=a.segments * step / 1000 + 2, size="320x240", rate=5)
        cues = [(i * step + 200, i * step + 2600, LINES[i % len(LINES)]) for i in range(a.segments)]
        (root / "talk.orijinal.srt").write_text(srt([(s, e, "Line %d." % i) for i, (s, e, _) in enumerate(cues)]))
        (root / "talk.turkce.srt").write_text(srt(cues))
        texts = root / "texts.json"
        texts.write_text(json.dumps([t for _, _, t in cues], ensure_ascii=False))
        runner = Runner(pipeline, root)
        alone, reviewed, review_only = [], [], []
        for n in range(a.rounds):
            # each measure from an empty cache, the two kinds taking turns
            for kind in (("alone", "reviewed") if n % 2 == 0 else ("reviewed", "alone")):
                home = root / ("home-%d-%s" % (n, kind))
                home.mkdir()
                if kind == "alone":
                    t, _ = runner.run(home, video, "--voice", "female", "--reuse-translation")
                    alone.append(t)
                else:
                    t1, line = runner.run(home, video, "--voice", "female", "--reuse-translation",
                                          "--stop-after-translation")
                    assert len(json.loads(line)["result"]["segments"]) == a.segments
                    t2, _ = runner.run(home, video, "--voice", "female", "--texts", texts)
                    review_only.append(t1)
                    reviewed.append(t1 + t2)
                shutil.rmtree(home)
        base, both, rev = (statistics.median(x) for x in (alone, reviewed, review_only))
        print("%d segments, espeak-ng, median of %d rounds:" % (a.segments, a.rounds))
        print("  review + voice run  / voice run alone: %.2fx" % (both / base))
        print("  review run alone    / voice run alone: %.2fx" % (rev / base))
        print("  voice run after review / voice run alone: %.2fx" % ((both - rev) / base))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
