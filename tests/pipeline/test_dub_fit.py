"""Whether each reviewed line fits its slot: the figures a review reports
against the clips the voice run really plays, the clip cache that spares a
voice run after a review every request for unchanged lines, one line
measured and heard, and shorter lines from the translation service."""

import base64
import json
import os
import re

import pytest

from dubtest import ELEVEN_KEY, duration, services
from test_dub_review import srt

# Slots: 3000, 3000 and (last cue) 1000 + 4000 ms.
SOURCE = [(0, 2000, "Short line."), (3000, 4500, "A longer line."), (6000, 7000, "The longest line.")]
TURKISH = [(0, 2000, "Kısa satır."), (3000, 4500, "Biraz daha uzun bir satır."),
           (6000, 7000, "Bu satır hiçbir biçimde zamanına sığmayacak kadar uzun.")]
# Seconds of speech the stand-in service says for each text: one fits, one is
# sped up past the mark, one does not fit even at the fastest.
SPOKEN = {TURKISH[0][2]: 2.0, TURKISH[1][2]: 4.2, TURKISH[2][2]: 9.0, "Uzun değil.": 1.5}


@pytest.fixture
def reviewed(job, talk):
    video = job.video(talk[0])
    (job.work / "talk.orijinal.srt").write_text(srt(SOURCE))
    (job.work / "talk.turkce.srt").write_text(srt(TURKISH))
    job.el_key_file.write_text(ELEVEN_KEY + "\n")
    job.svc.tts_reply = lambda req: (200, services.make_mp3(SPOKEN.get(req.json()["text"], 1.0)))
    return video


def spoken(job):
    return sorted(r.json()["text"] for r in job.svc.of("elevenlabs"))


def cached_clips(job):
    return sorted((job.home / ".cache" / "kavrinvideo" / "voices").glob("*.wav"))


def clip_ms(path):
    return int(duration(path) * 1000)


def write_json(job, name, value):
    path = job.root / name
    path.write_text(json.dumps(value, ensure_ascii=False))
    return path


def test_review_figures_are_those_of_the_clips_the_dub_plays(job, reviewed):
    review = job.run(reviewed, "--reuse-translation", "--stop-after-translation")
    assert review.rc == 0, review.err
    segs = review.result["segments"]
    assert [s["slot"] for s in segs] == [3.0, 3.0, 5.0]
    # the clips are the ones kept in the cache
    assert sorted(s["clip"] for s in segs) == sorted(clip_ms(p) / 1000 for p in cached_clips(job))
    for s in segs:
        assert s["speed"] == round(max(1.0, s["clip"] / s["slot"]), 3)
        assert s["fits"] == (s["speed"] <= 1.7)
    assert [s["fits"] for s in segs] == [True, True, False]
    assert 1.25 < segs[1]["speed"] <= 1.7 and segs[0]["speed"] == 1.0
    assert review.lines[-2] == "   ✓ 3 satır · 1 satır hızlandırılacak · 1 satır sığmıyor"

    job.spy(("ffmpeg",))
    job.svc.requests.clear()
    voiced = job.run(reviewed, "--voice", "female", "--texts",
                     write_json(job, "texts.json", [s["tr"] for s in segs]))
    assert voiced.rc == 0, voiced.err
    assert job.svc.requests == []  # every clip from the review
    tempos = [float(t) for c in job.calls("ffmpeg") for a in c["argv"]
              for t in re.findall(r"atempo=([\d.]+)", a)]
    # the lines are fitted side by side: in any order
    assert sorted(tempos) == sorted(min(s["speed"], 1.7) for s in segs if s["speed"] > 1.0)


def test_an_edited_line_is_said_once_and_then_kept(job, reviewed):
    assert job.run(reviewed, "--reuse-translation", "--stop-after-translation").rc == 0
    assert spoken(job) == sorted(t for _, _, t in TURKISH)
    job.svc.requests.clear()
    texts = [TURKISH[0][2], "Uzun değil.", TURKISH[2][2]]
    line = write_json(job, "line.json", {"index": 1, "texts": texts})
    measured = job.run(reviewed, "--measure-line", line)
    assert (measured.rc, measured.lines) == (0, []), measured.err
    figures = measured.result["line"]
    assert (figures["slot"], figures["speed"], figures["fits"], figures["chars"]) == (3.0, 1.0, True, 11)
    assert spoken(job) == ["Uzun değil."]
    # measured again, then voiced: nothing more is asked for
    assert job.run(reviewed, "--measure-line", line).result == measured.result
    res = job.run(reviewed, "--voice", "female", "--texts", write_json(job, "texts.json", texts))
    assert res.rc == 0, res.err
    assert spoken(job) == ["Uzun değil."]
    # the other voice is another clip
    assert job.run(reviewed, "--voice", "male", "--measure-line", line).rc == 0
    assert spoken(job) == ["Uzun değil.", "Uzun değil."]


def test_a_line_is_heard_as_the_dub_plays_it(job, reviewed):
    line = write_json(job, "line.json", {"index": 2, "texts": [t for _, _, t in TURKISH]})
    res = job.run(reviewed, "--play-line", line)
    assert res.rc == 0, res.err
    clip = res.result["clip"]
    assert clip.startswith(str(job.home / ".cache" / "kavrinvideo" / "voices") + "/")
    assert res.result["type"] == "audio/mpeg"
    played = job.root / "played.mp3"
    played.write_bytes(base64.b64decode(res.result["audio"]))
    assert played.read_bytes() == open(clip, "rb").read()
    measured = job.run(reviewed, "--measure-line", line).result["line"]
    # sped up as far as it may be, so still longer than its slot
    assert duration(played) == pytest.approx(measured["clip"] / 1.7, abs=0.08)


@pytest.mark.parametrize("request_body, message", [
    ({"index": 3, "texts": ["a", "b", "c"]}, "Ölçülecek satır numarası geçersiz: 3 (1 ile 3 arasında olmalı)"),
    ({"index": 0, "texts": ["a", "b"]}, "Düzenlenen metin sayısı (2) Türkçe altyazıdaki segment sayısını (3) tutmuyor"),
    ([0, "a"], "Ölçülecek satır okunamadı"),
])
def test_a_line_request_that_cannot_be_used_is_refused(job, reviewed, request_body, message):
    res = job.run(reviewed, "--measure-line", write_json(job, "line.json", request_body))
    assert res.rc == 1 and res.result is None
    assert res.err.startswith("HATA: " + message)
    assert job.svc.requests == []


def test_the_cache_keeps_to_its_size_dropping_the_least_recently_used(pipe, tmp_path):
    clips = []
    for n in range(4):
        clip = tmp_path / ("c%d.wav" % n)
        clip.write_bytes(bytes(1000))
        pipe.voicecache.store("k%d" % n, str(clip))
        clips.append(clip)
    out = tmp_path / "out.wav"
    assert pipe.voicecache.fetch("k0", str(out))  # used again: now the newest
    for n, name in enumerate(["k1", "k2", "k3", "k0"]):
        os.utime(pipe.voicecache.entry(name + ".wav"), (n, n))
    pipe.voicecache.prune(2500)
    assert sorted(os.listdir(pipe.voicecache.folder())) == ["k0.wav", "k3.wav"]


LINES = [{"index": 1, "source": "A longer line.", "tr": "Biraz daha uzun bir satır.", "target_chars": 16},
         {"index": 2, "source": "The longest line.", "tr": TURKISH[2][2], "target_chars": 30}]


def reply(items):
    return services.StandIns.text_reply(json.dumps(items, ensure_ascii=False))


@pytest.mark.parametrize("answer, message", [
    (reply([{"i": 1, "tr": "Daha uzun satır."}, {"i": 2, "tr": "Bu satır zamanına sığmaz."}]), None),
    (reply([{"i": 1, "tr": ""}, {"i": 2, "tr": "Sığmaz."}]), "Kısaltma yanıtında 2. satır boş."),
    (reply([{"i": 1, "tr": "Kısa."}, {"i": 2, "tr": TURKISH[2][2] + " Evet."}]),
     "Kısaltma yanıtında 3. satır kısalmadı (55 → 61 karakter)."),
    (reply([{"i": 1, "tr": "Daha\nuzun."}, {"i": 2, "tr": "Sığmaz."}]),
     "Kısaltma yanıtında 2. satır birden çok satır."),
    (reply([{"i": 1, "tr": "Kısa."}]), "Kısaltma yanıtı istenen satırları tutmuyor (istenen: 2, 3; gelen: 2)."),
    (reply([{"i": 1, "tr": "Kısa."}, {"i": 5, "tr": "Kısa."}]),
     "Kısaltma yanıtı istenen satırları tutmuyor (istenen: 2, 3; gelen: 2, 6)."),
    (services.StandIns.text_reply('[{"i": 1, "tr": "Kısa."},]'),
     'Kısaltma yanıtı okunamadı (JSON dizisi yok ya da geçersiz): [{"i": 1, "tr": "Kısa."},]'),
    (services.StandIns.text_reply("Üzgünüm, kısaltamadım."),
     "Kısaltma yanıtı okunamadı (JSON dizisi yok ya da geçersiz): Üzgünüm, kısaltamadım."),
    ((429, services.anthropic_error("rate_limit_error", "Too many requests")),
     "Claude API hatası: Too many requests"),
])
def test_shortening_takes_only_an_answer_that_shortens_every_line(job, answer, message):
    job.svc.messages_reply = answer
    res = job.run("--shorten", write_json(job, "lines.json", LINES))
    [req] = job.svc.of("anthropic")
    prompt = req.json()["messages"][0]["content"]
    assert json.loads(prompt.split("\n\n", 1)[1]) == [
        {"i": ln["index"], "kaynak": ln["source"], "tr": ln["tr"], "hedef": ln["target_chars"]} for ln in LINES]
    if message is None:
        assert (res.rc, res.err, res.lines) == (0, "", [])
        assert res.result == {"lines": [{"index": 1, "tr": "Daha uzun satır."},
                                        {"index": 2, "tr": "Bu satır zamanına sığmaz."}]}
    else:
        assert (res.rc, res.result) == (1, None)
        assert res.err == "HATA: %s\n" % message
    assert job.listing() == []


@pytest.mark.parametrize("lines", [[], [dict(LINES[0], target_chars=0)], [LINES[0], LINES[0]],
                                   [dict(LINES[0], tr=" \n ")]])
def test_a_shortening_request_that_cannot_be_used_asks_nothing(job, lines):
    res = job.run("--shorten", write_json(job, "lines.json", lines))
    assert res.rc == 1 and res.err.startswith("HATA: Kısaltılacak satır")
    assert job.svc.requests == []


def test_the_stand_in_shortens_each_line_to_its_target(job):
    res = job.run("--shorten", write_json(job, "lines.json", LINES))
    assert res.rc == 0, res.err
    for asked, got in zip(LINES, res.result["lines"]):
        assert got["index"] == asked["index"]
        assert 0 < len(got["tr"]) <= asked["target_chars"] and asked["tr"].startswith(got["tr"])
