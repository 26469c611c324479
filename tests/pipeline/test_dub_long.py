"""A three-hour talk's worth of segments: the mix works with far fewer
open files than segments."""

import array
import json
import resource
import subprocess
import wave

from dubtest import DUB, PYTHON, duration, streams

SEGMENTS = 3000
STEP_MS, CLIP_MS = 100, 40
OPEN_FILES = 200  # far below one input per clip

MIX = r'''
import importlib.util, json, sys
spec = importlib.util.spec_from_file_location("dub", sys.argv[1])
dub = importlib.util.module_from_spec(spec)
spec.loader.exec_module(dub)
video, part, work = sys.argv[2], sys.argv[3], sys.argv[4]
with open(sys.argv[5]) as f:
    placed = json.load(f)
problem, _ = dub._mix(dub._source(video), [tuple(p) for p in placed], part, work)
print(json.dumps(problem))
'''


def few_files():
    resource.setrlimit(resource.RLIMIT_NOFILE, (OPEN_FILES, OPEN_FILES))


def clip(path, freq):
    with wave.open(str(path), "wb") as w:
        w.setparams((1, 2, 22050, 0, "NONE", "not compressed"))
        n = 22050 * CLIP_MS // 1000
        tone = array.array("h", (int(12000 * ((i * freq * 2 // 22050) % 2 * 2 - 1)) for i in range(n)))
        w.writeframes(tone.tobytes())


def test_three_thousand_segments_mix_with_few_open_files(tmp_path):
    seconds = SEGMENTS * STEP_MS / 1000 + 1
    video = tmp_path / "long.mp4"
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=size=64x64:rate=1:duration=%g" % seconds,
                    "-f", "lavfi", "-i", "anullsrc=sample_rate=16000:channel_layout=mono",
                    "-t", "%g" % seconds, "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                    str(video)], check=True, stdin=subprocess.DEVNULL)
    clips = [tmp_path / ("c%d.wav" % n) for n in range(3)]
    for n, path in enumerate(clips):
        clip(path, 600 + 200 * n)
    placed = [(i * STEP_MS, str(clips[i % 3]), CLIP_MS) for i in range(SEGMENTS)]

    # the limit bites: one input per clip could not even open 300 of them
    inputs = [a for path in clips * 100 for a in ("-i", str(path))]
    p = subprocess.run(["ffmpeg", "-v", "error"] + inputs + ["-f", "null", "-"], capture_output=True,
                       text=True, preexec_fn=few_files, stdin=subprocess.DEVNULL)
    assert p.returncode != 0 and "Too many open files" in p.stderr

    work = tmp_path / "work"
    work.mkdir()
    out = tmp_path / ".long.part.mp4"
    placed_file = tmp_path / "placed.json"
    placed_file.write_text(json.dumps(placed))
    p = subprocess.run([PYTHON, "-c", MIX, str(DUB), str(video), str(out), str(work), str(placed_file)],
                       capture_output=True, text=True, preexec_fn=few_files, stdin=subprocess.DEVNULL,
                       env={"PATH": "/usr/bin:/bin"})
    assert p.returncode == 0, p.stderr
    assert json.loads(p.stdout) is None
    assert [s["codec_name"] for s in streams(out)] == ["h264", "aac"]
    assert abs(duration(out) - seconds) < 0.5

    # every clip where it belongs, the first, the middle and the last group's included
    pcm = array.array("h", subprocess.run(
        ["ffmpeg", "-v", "error", "-i", str(out), "-ac", "1", "-ar", "8000", "-f", "s16le", "-"],
        capture_output=True, check=True, stdin=subprocess.DEVNULL).stdout)

    def peak(ms, width=10):
        at = 8 * ms
        return max(abs(v) for v in pcm[at:at + 8 * width])

    for i in (0, 1, 63, 64, 1500, 2943, SEGMENTS - 1):
        start = i * STEP_MS
        assert peak(start + 15) > 4000, i          # the clip sounds
        assert peak(start + 65) < 400, i           # and is silent after it
