"""A three-hour talk's worth of segments: the mix and the burned captions
work with far fewer open files than segments."""

import array
import json
import resource
import subprocess
import wave

from dubtest import PIPELINE, PYTHON, command, duration, media, streams

SEGMENTS = 3000
STEP_MS, CLIP_MS = 100, 40
OPEN_FILES = 200  # far below one input per clip

MIX = r'''
import json, sys
sys.path.insert(0, sys.argv[1])
from kavrindub import media, mixing
video, part, work = sys.argv[2], sys.argv[3], sys.argv[4]
with open(sys.argv[5]) as f:
    placed = json.load(f)
problem, _ = mixing.mix(media.source(video), [tuple(p) for p in placed], part, work)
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
    p = subprocess.run([PYTHON, "-c", MIX, str(PIPELINE), str(video), str(out), str(work), str(placed_file)],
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


# Burned captions: frames 0.1 s apart, a caption on every frame but each sixth.
FRAMES = 3600
CAPTION_OPEN_FILES = 256


def captioned(k):
    return k % 6 != 5


def test_three_thousand_captions_burn_with_few_open_files(job):
    video = job.work / "long.mp4"
    media.solid(str(video), duration=FRAMES / 10, size="160x120", rate=10)
    cues = [(k * 100, k * 100 + 40, "k%d" % k) for k in range(FRAMES) if captioned(k)]
    assert len(cues) == 3000
    (job.work / "long.turkce.srt").write_text("".join(
        "%d\n00:%02d:%02d,%03d --> 00:%02d:%02d,%03d\n%s\n\n"
        % (n, a // 60000, a // 1000 % 60, a % 1000, b // 60000, b // 1000 % 60, b % 1000, t)
        for n, (a, b, t) in enumerate(cues, 1)))
    job.spy(("ffmpeg",))
    limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (CAPTION_OPEN_FILES, CAPTION_OPEN_FILES))
    p = subprocess.run(command(video, "--voice", "altyazi", "--reuse-translation"), cwd=job.work,
                       env=job.env, capture_output=True, text=True, preexec_fn=limit,
                       stdin=subprocess.DEVNULL)
    assert (p.returncode, p.stderr) == (0, "")
    assert json.loads(p.stdout.splitlines()[-1]) == {"result": {
        "outputs": [str(job.work / "long.altyazili.mp4")], "warnings": []}}
    out = job.work / "long.altyazili.mp4"
    assert [s["codec_type"] for s in streams(out)] == ["video", "audio"]  # burned, no text track
    [burn] = [c["argv"] for c in job.calls("ffmpeg") if any("overlay" in a for a in c["argv"])]
    assert burn.count("-i") == 2

    # the caption band of every frame: ink exactly where a caption belongs
    band_top, band_h = 45, 52  # 120 - (27 + 24) - 24 and the caption picture's height
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(out), "-vf", "crop=160:%d:0:%d" % (band_h, band_top),
                          "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         capture_output=True, check=True, stdin=subprocess.DEVNULL).stdout
    size = 160 * band_h
    assert len(raw) == FRAMES * size
    inked = [sum(v > 200 for v in raw[k * size:(k + 1) * size]) > 20 for k in range(FRAMES)]
    assert [k for k in range(FRAMES) if inked[k] != captioned(k)] == []
