"""Whole runs on the formats users bring: every result is an MP4 that plays
(H.264 or HEVC picture, AAC sound, decodable to the end) and lasts as long
as the source, whatever the source's codecs."""

import subprocess

import pytest

from dubtest import duration, media, streams

PHRASES = [(300, "Hello and welcome."), (2200, "See you soon.")]
MODES = [
    (["--voice", "both"], ["dublaj-female.mp4", "dublaj-male.mp4"], 0),
    (["--voice", "altyazi"], ["altyazili.mp4"], 0),
    (["--voice", "male", "--burn"], ["dublaj-male.mp4"], 1),
]


@pytest.fixture(scope="module")
def formats(tmp_path_factory):
    folder = tmp_path_factory.mktemp("formats")
    base = str(folder / "base.mp4")
    segs = media.talk(base, PHRASES, size="160x120", rate=15)
    return {name: media.as_format(base, str(folder / name), name) for name in media.FORMATS}, segs


def decodes_to_the_end(path):
    p = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", str(path), "-f", "null", "-"],
                       capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return p.returncode == 0 and p.stderr == ""


def shown_size(path):
    [v] = streams(path, "video")
    turned = any(abs(int(d.get("rotation", 0))) % 180 == 90 for d in v.get("side_data_list", []))
    return (v["height"], v["width"]) if turned else (v["width"], v["height"])


@pytest.mark.parametrize("name", list(media.FORMATS))
def test_every_format_gives_playable_mp4s(job, formats, name):
    sources, segs = formats
    video = job.video(sources[name], "clip." + name.rsplit(".", 1)[1])
    job.transcript(segs)
    source_length = duration(video)
    source_picture = streams(video, "video")[0]["codec_name"]
    for args, outputs, tracks in MODES:
        res = job.run(video, *args)
        assert res.rc == 0, (args, res.err)
        assert res.err == "", (args, res.err)
        assert res.lines[-1] == "Bitti."
        for suffix in outputs:
            out = job.work / ("clip." + suffix)
            kinds = [(s["codec_type"], s["codec_name"]) for s in streams(out)]
            picture = kinds[0][1]
            assert kinds == [("video", picture), ("audio", "aac")] + [("subtitle", "mov_text")] * tracks, (args, kinds)
            # a picture MP4 takes is copied, any other one encoded to H.264
            expected = source_picture if source_picture in ("h264", "hevc") and "altyazi" not in args else "h264"
            assert picture == expected, (args, picture)
            if picture == "hevc":
                assert streams(out, "video")[0]["codec_tag_string"] == "hvc1"
            assert abs(duration(out) - source_length) < 0.3, (args, duration(out), source_length)
            assert shown_size(out) == shown_size(video), args
            assert decodes_to_the_end(out), (args, out)
    hidden = [p.name for p in job.work.iterdir() if p.name.startswith(".")]
    assert hidden == [] and job.leftovers() == []


@pytest.mark.parametrize("args", [args for args, _, _ in MODES])
def test_video_without_sound_stops_at_once(job, silent_video, args):
    video = job.video(silent_video, "silent.mp4")
    job.spy(("whisper-cli", "curl"))
    res = job.run(video, *args)
    assert (res.rc, res.out) == (1, "")
    assert res.err == "HATA: Videoda ses yok, çevrilecek konuşma bulunamadı: %s\n" % video
    assert job.calls() == [] and [p.name for p in job.work.iterdir()] == ["silent.mp4"]


@pytest.mark.parametrize("make, message", [
    (lambda p: p.write_bytes(b"\x00" * 4096), "Video okunamadı: "),
    (lambda p: media.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1",
                          "-c:a", "aac", str(p)]), "Videoda görüntü yok: "),
])
def test_unreadable_or_pictureless_input_stops_at_once(job, make, message):
    video = job.work / "input.mp4"
    make(video)
    res = job.run(video)
    assert (res.rc, res.out) == (1, "")
    assert res.err.startswith("HATA: " + message + str(video)) and "\n" not in res.err[:-1]
    assert [p.name for p in job.work.iterdir()] == ["input.mp4"]
