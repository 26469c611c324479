"""Reviewing the translation before it is voiced: a run that ends once both
subtitle files are written, and a run that voices the Turkish SRT beside the
video as it stands, without transcribing or translating again."""

import re

import pytest

from dubtest import ELEVEN_KEY, services, streams
from test_dub_run import ts


def srt(cues):
    return "".join("%d\n%s --> %s\n%s\n\n" % (n, ts(a), ts(b), t) for n, (a, b, t) in enumerate(cues, 1))


def test_stopping_after_translation_writes_both_subtitle_files_and_nothing_else(job, talk):
    video = job.video(talk[0])
    job.transcript(talk[1])
    job.el_key_file.write_text(ELEVEN_KEY + "\n")
    job.spy(("ffmpeg", "espeak-ng", "curl"))
    res = job.run(video, "--voice", "both", "--burn", "--stop-after-translation")
    assert (res.rc, res.err) == (0, "")
    w = str(job.work)
    assert res.lines == [
        "1/4 Konuşma yazıya dökülüyor (whisper)…",
        "   ✓ 3 konuşma segmenti (whisper 3→3, müzik/tekrar elendi) · dil: en → %s/talk.orijinal.srt" % w,
        "2/4 Türkçeye çevriliyor (Claude API)…",
        "   ✓ → %s/talk.turkce.srt" % w,
        "Çeviri hazır.",
    ]
    assert job.listing() == ["talk.mp4", "talk.orijinal.srt", "talk.turkce.srt"]
    assert (job.work / "talk.turkce.srt").read_text().split("\n")[2::4] == services.TURKISH[:3]
    assert [r.service for r in job.svc.requests] == ["anthropic"]
    assert job.calls("espeak-ng") == []
    # ffmpeg only took the audio out for whisper
    assert len(job.calls("ffmpeg")) == 1
    assert job.leftovers() == []


# The source SRT as the review run left it, and the Turkish SRT as the user edited it: the
# second cue emptied, the third given a leading hyphen and text that only looks like markup.
SOURCE = [(500, 2900, "Hello and welcome to this short video."),
          (3400, 5800, "Today we look at a simple idea."),
          (6300, 8400, "Thank you and see you soon.")]
EDITED = [(500, 2900, "Kısa videomuza hoş geldiniz!"),
          (3400, 5800, ""),
          (6300, 8400, "-Görüşürüz <b>yakında</b> & hoşça kalın.")]


@pytest.fixture
def reviewed(job, talk):
    video = job.video(talk[0])
    (job.work / "talk.orijinal.srt").write_text(srt(SOURCE))
    (job.work / "talk.turkce.srt").write_text(srt(EDITED))
    return video


def test_voicing_an_edited_translation_speaks_exactly_its_texts_at_its_times(job, reviewed):
    job.el_key_file.write_text(ELEVEN_KEY + "\n")
    job.spy(("ffmpeg", "whisper-cli", "curl"))
    source_before = (job.work / "talk.orijinal.srt").read_bytes()
    res = job.run(reviewed, "--voice", "female", "--burn", "--reuse-translation")
    assert (res.rc, res.err) == (0, "")
    w = str(job.work)
    assert res.lines == [
        "1-2/4 Mevcut Türkçe altyazı kullanılıyor (yazıya dökme ve çeviri atlanır)…",
        "   ✓ 3 segment ← %s/talk.turkce.srt" % w,
        "3-4/4 Seslendirme + dublaj (female)…",
        "   ✓ → %s/talk.dublaj-female.mp4" % w,
        "Bitti.",
    ]
    # the emptied cue falls back to the source text of the cue with the same timing
    spoken = [r.json()["text"] for r in job.svc.of("elevenlabs")]
    assert sorted(spoken) == sorted([EDITED[0][2], SOURCE[1][2], EDITED[2][2]])
    assert job.svc.of("anthropic") == [] and job.calls("whisper-cli") == [] and job.whisper_calls() == []
    # the clips are laid at the file's own times
    [mix] = [c["argv"] for c in job.calls("ffmpeg") if "[mix]" in c["argv"]]
    graph = mix[mix.index("-filter_complex") + 1]
    assert [int(d) for d in re.findall(r"adelay=(\d+)\|", graph)] == [a for a, _, _ in EDITED]
    assert "between(t,0.500," in graph and "between(t,6.300," in graph
    # the source SRT is left as it is; the edited one is the subtitle track
    assert (job.work / "talk.orijinal.srt").read_bytes() == source_before
    assert (job.work / "talk.turkce.srt").read_text() == srt(EDITED)
    out = job.work / "talk.dublaj-female.mp4"
    assert [s["codec_type"] for s in streams(out)] == ["video", "audio", "subtitle"]
    assert job.listing() == ["talk.dublaj-female.mp4", "talk.mp4", "talk.orijinal.srt", "talk.turkce.srt"]
    assert job.leftovers() == []


def test_voicing_offline_passes_each_text_to_the_engine_as_a_text(job, reviewed):
    (job.work / "talk.orijinal.srt").unlink()  # no source to fall back on: the emptied cue is silent
    job.spy(("espeak-ng", "curl", "whisper-cli"))
    res = job.run(reviewed, "--voice", "male", "--reuse-translation")
    assert (res.rc, res.err) == (0, ""), res.err
    spoken = [c["argv"][c["argv"].index("--") + 1:] for c in job.calls("espeak-ng")]
    assert sorted(spoken) == sorted([[EDITED[0][2]], [EDITED[2][2]]])
    assert job.calls("curl") == [] and job.whisper_calls() == []
    assert not (job.work / "talk.orijinal.srt").exists()


def test_captions_from_an_edited_translation(job, reviewed):
    job.spy(("python3", "curl"))
    res = job.run(reviewed, "--voice", "altyazi", "--reuse-translation")
    assert (res.rc, res.err) == (0, "")
    assert res.lines[-3:-1] == ["3/3 Reels tarzı Türkçe altyazı yakılıyor (dublaj YOK, orijinal ses korunur)…",
                                "   ✓ → %s/talk.altyazili.mp4" % job.work]
    assert job.calls("curl") == []
    assert (job.work / "talk.altyazili.mp4").exists()


def test_reading_back_a_translation_for_review_voices_nothing(job, reviewed):
    job.spy(("ffmpeg", "curl", "whisper-cli"))
    res = job.run(reviewed, "--reuse-translation", "--stop-after-translation")
    assert (res.rc, res.err) == (0, "")
    assert res.lines[-1] == "Çeviri hazır."
    assert job.calls() == []
    assert job.listing() == ["talk.mp4", "talk.orijinal.srt", "talk.turkce.srt"]


@pytest.mark.parametrize("content, message", [
    (None, "Türkçe altyazı yok: {p}"),
    (b"", "Türkçe altyazıda hiç segment yok: {p}"),
    (b"\n \r\n\n", "Türkçe altyazıda hiç segment yok: {p}"),
    (srt(EDITED[:1]).encode("cp1254") + "1\n00:00:03,000 --> 00:00:04,000\nçok güzel\n".encode("cp1254"),
     "Türkçe altyazı UTF-8 değil: {p}"),
    (b"1\n00:00:01.000 --> 00:00:02,000\nnokta\n",
     "Türkçe altyazının 1. bloğunda geçerli zamanlama yok (SS:DD:ss,mmm --> SS:DD:ss,mmm): {p}"),
    (srt(EDITED[:1]).encode() + b"Sadece metin, zaman yok\n",
     "Türkçe altyazının 2. bloğunda geçerli zamanlama yok (SS:DD:ss,mmm --> SS:DD:ss,mmm): {p}"),
    (b"1\n00:00:05,000 --> 00:00:04,000\nters\n", "Türkçe altyazının 1. bloğu başlamadan bitiyor: {p}"),
    (srt([(3000, 4000, "b"), (1000, 2000, "a")]).encode(),
     "Türkçe altyazının 2. bloğu bir öncekinden önce başlıyor: {p}"),
    (srt([(1000, 2000, ""), (3000, 4000, "  ")]).encode(), "Türkçe altyazıda seslendirilecek metin yok: {p}"),
])
def test_an_unreadable_turkish_srt_stops_with_a_message(job, talk, content, message):
    video = job.video(talk[0])
    tr = job.work / "talk.turkce.srt"
    if content is not None:
        tr.write_bytes(content)
    job.spy(("ffmpeg", "curl", "espeak-ng"))
    res = job.run(video, "--voice", "female", "--reuse-translation")
    assert res.rc == 1
    assert res.err == "HATA: " + message.format(p=tr) + "\n"
    assert "Traceback" not in res.err
    assert job.calls("ffmpeg") == [] and job.calls("curl") == [] and job.calls("espeak-ng") == []
    assert job.svc.requests == []
    assert not any(name.startswith("talk.dublaj") for name in job.listing())
    assert job.leftovers() == []


def test_hand_edited_forms_that_still_read(job, talk):
    """CR LF line ends, a byte order mark, no cue numbers, multi-line cues."""
    video = job.video(talk[0])
    text = ("\ufeff00:00:00,500 --> 00:00:02,900\r\nBirinci satır\r\nikinci satır\r\n\r\n\r\n"
            "2\r\n00:00:03,400 --> 00:00:05,800\r\nÜçüncü\r\n")
    (job.work / "talk.turkce.srt").write_text(text, newline="")
    job.el_key_file.write_text(ELEVEN_KEY + "\n")
    res = job.run(video, "--reuse-translation")
    assert res.rc == 0, res.err
    # segments are voiced side by side: their requests come in any order
    assert sorted(r.json()["text"] for r in job.svc.of("elevenlabs")) == ["Birinci satır ikinci satır", "Üçüncü"]
