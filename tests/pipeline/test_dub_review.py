"""Reviewing the translation before it is voiced: a run that ends once both
subtitle files are written, and a run that voices the Turkish SRT beside the
video as it stands (or with the edited texts the application hands over),
without transcribing or translating again.  The Turkish SRT is the user's
file: whatever it holds, a run either reads it or says why not, and leaves
it as it was unless new texts are written into it."""

import json
import re

import pytest

from dubtest import ELEVEN_KEY, services, streams
from test_dub_run import ts


def srt(cues):
    return "".join("%d\n%s --> %s\n%s\n\n" % (n, ts(a), ts(b), t) for n, (a, b, t) in enumerate(cues, 1))


def test_stopping_after_translation_writes_both_subtitle_files_and_measures_the_lines(job, talk):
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
        "2-3/4 Satırlar seslendirilip süreleri ölçülüyor…",
        "   ✓ 3 satır · 0 satır hızlandırılacak · 0 satır sığmıyor",
        "Çeviri hazır.",
    ]
    assert res.result["outputs"] == ["%s/talk.orijinal.srt" % w, "%s/talk.turkce.srt" % w]
    assert res.result["warnings"] == []
    cues = [{"start": seg["start"], "end": seg["end"], "text": seg["text"], "tr": tr}
            for seg, tr in zip(talk[1], services.TURKISH)]
    assert [{k: s[k] for k in ("start", "end", "text", "tr")} for s in res.result["segments"]] == cues
    # every line said once, with the first voice of the two; all fit as they are
    assert [(s["speed"], s["fits"], s["chars"]) for s in res.result["segments"]] == \
        [(1.0, True, len(tr)) for tr in services.TURKISH[:3]]
    assert job.listing() == ["talk.mp4", "talk.orijinal.srt", "talk.turkce.srt"]
    assert (job.work / "talk.turkce.srt").read_text().split("\n")[2::4] == services.TURKISH[:3]
    assert [r.service for r in job.svc.requests] == ["anthropic"] + ["elevenlabs"] * 3
    assert {r.path for r in job.svc.of("elevenlabs")} == {"/v1/text-to-speech/21m00Tcm4TlvDq8ikWAM"}
    assert job.calls("espeak-ng") == []
    # ffmpeg took the audio out for whisper and made the three clips
    assert len(job.calls("ffmpeg")) == 1 + 3
    assert job.leftovers() == []

    # reading the files back for a later review gives the very same cues
    again = job.run(video, "--reuse-translation", "--stop-after-translation")
    assert again.rc == 0, again.err
    assert again.result == dict(res.result, outputs=[])
    assert len(job.svc.of("elevenlabs")) == 3  # the clips came from the cache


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
    assert res.result == {"outputs": [w + "/talk.dublaj-female.mp4"], "warnings": []}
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


def test_reading_back_a_translation_for_review_writes_nothing_beside_the_video(job, reviewed):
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


def review(job, video):
    res = job.run(video, "--reuse-translation", "--stop-after-translation")
    assert res.rc == 0, res.err
    return res.result["segments"]


def texts_file(job, texts):
    """The edited texts as the shell hands them over: a file of its own."""
    path = job.root / "texts.json"
    path.write_text(texts if isinstance(texts, str) else json.dumps(texts, ensure_ascii=False))
    return path


# Cues parted by lines that only look empty: a no-break space, and an ideographic space with a tab.
SPACED = ("1\r\n00:00:00,500 --> 00:00:02,900\r\nKısa videomuza\r\nhoş geldiniz!\r\n\u00a0\r\n"
          "2\r\n00:00:03,400 --> 00:00:05,800\r\nBugün basit bir fikre bakıyoruz.\r\n\u3000\t\r\n"
          "3\r\n00:00:06,300 --> 00:00:08,400\r\nGörüşmek üzere.\r\n")


def test_a_review_shows_the_cues_voicing_uses_and_unchanged_texts_keep_the_file(job, talk):
    video = job.video(talk[0])
    tr = job.work / "talk.turkce.srt"
    tr.write_text(SPACED, newline="")
    before = tr.read_bytes()
    segments = review(job, video)
    assert [(s["start"], s["end"], s["tr"]) for s in segments] == [
        (500, 2900, "Kısa videomuza hoş geldiniz!"), (3400, 5800, "Bugün basit bir fikre bakıyoruz."),
        (6300, 8400, "Görüşmek üzere.")]
    job.el_key_file.write_text(ELEVEN_KEY + "\n")
    job.spy(("ffmpeg",))
    res = job.run(video, "--texts", texts_file(job, [s["tr"] for s in segments]))
    assert res.rc == 0, res.err
    assert sorted(r.json()["text"] for r in job.svc.of("elevenlabs")) == sorted(s["tr"] for s in segments)
    [mix] = [c["argv"] for c in job.calls("ffmpeg") if "[mix]" in c["argv"]]
    graph = mix[mix.index("-filter_complex") + 1]
    assert [int(d) for d in re.findall(r"adelay=(\d+)\|", graph)] == [s["start"] for s in segments]
    # the texts did not change: the user's file is not rewritten
    assert tr.read_bytes() == before
    assert res.result["outputs"] == [str(job.work / "talk.dublaj-female.mp4")]


def test_edited_texts_are_cleaned_into_the_file_and_voiced(job, reviewed):
    job.el_key_file.write_text(ELEVEN_KEY + "\n")
    texts = ["Merhaba,\n\nhoş geldiniz!\x07", " \r\n\u00a0", "-Görüşürüz\u2028yakında. "]
    res = job.run(reviewed, "--texts", texts_file(job, texts))
    assert res.rc == 0, res.err
    w = str(job.work)
    assert res.lines[:3] == ["1-2/4 Mevcut Türkçe altyazı kullanılıyor (yazıya dökme ve çeviri atlanır)…",
                             "   ✓ 3 segment ← %s/talk.turkce.srt" % w, "   ✓ → %s/talk.turkce.srt" % w]
    cleaned = ["Merhaba, hoş geldiniz!", "", "-Görüşürüz yakında."]
    written = srt([(a, b, t) for (a, b, _), t in zip(EDITED, cleaned)])
    assert (job.work / "talk.turkce.srt").read_text() == written[:-1]  # one line feed at the end
    # the emptied cue speaks its source text
    spoken = sorted(r.json()["text"] for r in job.svc.of("elevenlabs"))
    assert spoken == sorted([cleaned[0], SOURCE[1][2], cleaned[2]])
    assert res.result["outputs"] == [w + "/talk.turkce.srt", w + "/talk.dublaj-female.mp4"]
    assert job.listing() == ["talk.dublaj-female.mp4", "talk.mp4", "talk.orijinal.srt", "talk.turkce.srt"]


@pytest.mark.parametrize("texts, message", [
    (["bir", "iki"], "Düzenlenen metin sayısı (2) Türkçe altyazıdaki segment sayısını (3) tutmuyor: {srt}"),
    (["bir", "iki", "üç", "dört"], "Düzenlenen metin sayısı (4) Türkçe altyazıdaki segment sayısını (3) tutmuyor: {srt}"),
    (["bir", 2, "üç"], "Düzenlenen metinlerin 2. öğesi metin değil: {f}"),
    (["bir", None, "üç"], "Düzenlenen metinlerin 2. öğesi metin değil: {f}"),
    (["bir", ["iki"], "üç"], "Düzenlenen metinlerin 2. öğesi metin değil: {f}"),
    ('{"0": "bir"}', "Düzenlenen metinler bir JSON metin dizisi değil: {f}"),
    ("bir, iki, üç", "Düzenlenen metinler bir JSON metin dizisi değil: {f}"),
    ("[" * 100000, "Düzenlenen metinler bir JSON metin dizisi değil: {f}"),
    ('["bir", "iki\\ud800", "üç"]',
     "Düzenlenen metinlerin 2. öğesi UTF-8 olarak yazılamayan bir karakter içeriyor (U+D800): {f}"),
    (["bir", "x" * 2001, "üç"], "Düzenlenen metinlerin 2. öğesi çok uzun (2001 karakter; en çok 2000): {f}"),
    (None, "Düzenlenen metinler yok: {f}"),
])
def test_edited_texts_that_cannot_be_used_change_nothing(job, reviewed, texts, message):
    tr = job.work / "talk.turkce.srt"
    before = tr.read_bytes()
    path = texts_file(job, texts) if texts is not None else job.root / "missing.json"
    job.spy(("ffmpeg", "curl", "espeak-ng", "whisper-cli"))
    res = job.run(reviewed, "--texts", path)
    assert res.rc == 1 and res.result is None
    assert res.err == "HATA: " + message.format(f=path, srt=tr) + "\n"
    assert tr.read_bytes() == before
    assert job.calls() == [] and job.svc.requests == []
    assert job.listing() == ["talk.mp4", "talk.orijinal.srt", "talk.turkce.srt"]
    assert job.leftovers() == []


CUE = "1\n00:00:01,000 --> 00:00:02,000\nmetin\n\n"
HOSTILE = [
    ("1\n00:00:01,000" + " " * 40000 + "--> 00:00:02,000\nmetin\n",
     "Türkçe altyazının 1. bloğunda çok uzun bir satır var (en çok 2000 karakter): {p}"),
    (CUE + "2\n00:00:03," + "5" * 10000 + " --> 00:00:04,000\nmetin\n",
     "Türkçe altyazının 2. bloğunda çok uzun bir satır var (en çok 2000 karakter): {p}"),
    (CUE + "2\n00:00:03," + "5" * 1500 + " --> 00:00:04,000\nmetin\n",
     "Türkçe altyazının 2. bloğunda geçerli zamanlama yok (SS:DD:ss,mmm --> SS:DD:ss,mmm): {p}"),
    (CUE + "2\n00:00:03,000 --> 00:00:04,000\n" + "uzun " * 300 + "\n" + "metin " * 100 + "\n",
     "Türkçe altyazının 2. bloğunun metni çok uzun (en çok 2000 karakter): {p}"),
    (CUE + "2\n00:00:03,000 --> 00:00:04,000\nme\0tin\n", "Türkçe altyazı metin dosyası değil (NUL baytı içeriyor): {p}"),
    (CUE.encode() + b"2\n00:00:03,000 --> 00:00:04,000\n\xff\xfe metin\n", "Türkçe altyazı UTF-8 değil: {p}"),
    ("".join("%d\n%s --> %s\nm\n\n" % (n + 1, ts(n * 10), ts(n * 10 + 5)) for n in range(100000)),
     "Türkçe altyazıda çok fazla blok var (en çok 20000): {p}"),
]


@pytest.mark.parametrize("mode", ["review", "voicing", "edited texts"])
@pytest.mark.parametrize("content, message", HOSTILE, ids=[
    "spaces before the arrow", "digits in the milliseconds", "digits under the line limit",
    "long cue", "NUL", "invalid UTF-8", "100 000 cues"])
def test_a_hostile_turkish_srt_gets_a_clear_message_and_stays(job, talk, content, message, mode):
    video = job.video(talk[0])
    tr = job.work / "talk.turkce.srt"
    tr.write_bytes(content if isinstance(content, bytes) else content.encode())
    args = {"review": ["--reuse-translation", "--stop-after-translation"],
            "voicing": ["--reuse-translation"],
            "edited texts": ["--texts", texts_file(job, ["metin", "metin"])]}[mode]
    job.spy(("ffmpeg", "curl", "espeak-ng", "whisper-cli"))
    res = job.run(video, *args)
    assert res.rc == 1 and res.result is None
    assert res.err == "HATA: " + message.format(p=tr) + "\n"
    assert tr.read_bytes() == (content if isinstance(content, bytes) else content.encode())
    assert job.calls() == [] and job.svc.requests == []
    assert job.listing() == ["talk.mp4", "talk.turkce.srt"]


@pytest.mark.parametrize("make, found", [
    (lambda p: p.write_text(srt(EDITED)), True),
    (lambda p: p.write_bytes(b"\0 not even an SRT"), True),  # found; reading it is another run's work
    (lambda p: None, False),
    (lambda p: p.mkdir(), False),
])
def test_existing_translation_is_only_looked_up(job, talk, make, found):
    video = job.video(talk[0], "klip.final.mp4")
    tr = job.work / "klip.final.turkce.srt"
    make(tr)
    job.spy()
    res = job.run(video, "--existing-translation")
    assert (res.rc, res.err, res.lines) == (0, "", [])
    assert res.result == {"srt": str(tr) if found else None}
    assert job.calls() == [] and job.svc.requests == []


def test_a_review_of_cues_with_nothing_to_say_still_shows_them(job, talk):
    """Only voicing needs a text; a review lets the user write one."""
    video = job.video(talk[0])
    (job.work / "talk.turkce.srt").write_text(srt([(1000, 2000, ""), (3000, 4000, " ")]))
    assert [s["tr"] for s in review(job, video)] == ["", ""]


@pytest.mark.parametrize("tr, message", [
    # a blank line inside a translation once left an orphan block that the next reuse refused
    ("Birinci satır\n\nikinci satır", None),
    ("Kırık \ud800 metin", "HATA: Çevirinin 2. segmenti UTF-8 olarak yazılamayan bir karakter içeriyor (U+D800).\n"),
])
def test_the_service_text_becomes_one_cue(job, talk, tr, message):
    video = job.video(talk[0])
    job.transcript(talk[1])
    reply = [{"i": 0, "tr": "Bir"}, {"i": 1, "tr": tr}, {"i": 2, "tr": "Üç"}]
    job.svc.messages_reply = services.StandIns.text_reply(json.dumps(reply))
    res = job.run(video, "--stop-after-translation")
    if message is not None:
        assert (res.rc, res.err) == (1, message)
        # the work done so far stays: the source SRT is written, no Turkish one
        assert job.listing() == ["talk.mp4", "talk.orijinal.srt"]
        assert job.leftovers() == []
        return
    assert res.rc == 0, res.err
    assert [s["tr"] for s in res.result["segments"]] == ["Bir", "Birinci satır ikinci satır", "Üç"]
    # and the file reads back as the very same cues
    assert review(job, video) == res.result["segments"]
