"""Whole runs of dub.py as the shell starts it: /usr/bin/python3 -u, the
shell's PATH, real ffmpeg/ffprobe/curl/espeak-ng/Pillow, the whisper-cli
stand-in and the two service stand-ins."""

import os
import signal
import subprocess
import time

import pytest

from dubtest import ANTHROPIC_KEY, DUB, REPO, ELEVEN_KEY, PYTHON, STAND_IN_BIN, command, services, streams

JUNK = [{"start": 9000, "end": 9500, "text": "[Music]"}]
WARN = "   ⚠ ElevenLabs kullanılamadı → say'e düşülüyor: "


def no_traceback(res):
    assert "Traceback" not in res.err


def secrets_absent(job, res):
    for key in (ANTHROPIC_KEY, ELEVEN_KEY):
        assert key not in res.out and key not in res.err
        for call in job.calls():
            assert all(key not in arg for arg in call["argv"]), call
        for folder in (job.work, job.tmp):
            for path in folder.rglob("*"):
                if path.is_file():
                    assert key.encode() not in path.read_bytes(), path


def test_both_voices_with_subtitle_tracks(job, talk):
    video = job.video(talk[0])
    segs = talk[1]
    # whisper repeats itself and hears music: 5 raw segments, 3 kept
    job.transcript([segs[0], dict(segs[0], start=segs[0]["end"], end=segs[0]["end"] + 200),
                    segs[1], JUNK[0] | {"start": 8400, "end": 8600}, segs[2]])
    job.el_key_file.write_text(ELEVEN_KEY + "\n")
    job.spy()
    res = job.run(video, "--voice", "both", "--model", "base", "--burn",
                  input="standard input of the run\n")
    assert res.rc == 0, res.err
    w = str(job.work)
    assert res.lines == [
        "1/4 Konuşma yazıya dökülüyor (whisper)…",
        "   ✓ 3 konuşma segmenti (whisper 5→3, müzik/tekrar elendi) · dil: en → %s/talk.orijinal.srt" % w,
        "2/4 Türkçeye çevriliyor (Claude API)…",
        "   ✓ → %s/talk.turkce.srt" % w,
        "3-4/4 Seslendirme + dublaj (female)…",
        "   ✓ → %s/talk.dublaj-female.mp4" % w,
        "3-4/4 Seslendirme + dublaj (male)…",
        "   ✓ → %s/talk.dublaj-male.mp4" % w,
        "Bitti.",
    ]
    assert res.result == {"outputs": ["%s/talk.%s" % (w, n) for n in (
        "orijinal.srt", "turkce.srt", "dublaj-female.mp4", "dublaj-male.mp4")], "warnings": []}
    assert res.err == ""
    assert sorted(os.listdir(w)) == ["talk.dublaj-female.mp4", "talk.dublaj-male.mp4", "talk.mp4",
                                     "talk.orijinal.srt", "talk.turkce.srt"]
    assert (job.work / "talk.orijinal.srt").read_text() == "".join(
        "%d\n%s --> %s\n%s\n%s" % (n, ts(s["start"]), ts(s["end"]), s["text"], "\n" if n < 3 else "")
        for n, s in enumerate(segs, 1))
    assert (job.work / "talk.turkce.srt").read_text().split("\n")[2::4] == services.TURKISH[:3]
    for voice in ("female", "male"):
        out = job.work / ("talk.dublaj-%s.mp4" % voice)
        kinds = [(s["codec_type"], s["codec_name"], s.get("tags", {}).get("language")) for s in streams(out)]
        assert kinds == [("video", "h264", "und"), ("audio", "aac", "und"), ("subtitle", "mov_text", "tur")]
    # every segment voiced once per voice by the neural service, female first
    voices = [r.path.rsplit("/", 1)[1] for r in job.svc.of("elevenlabs")]
    assert voices == ["21m00Tcm4TlvDq8ikWAM"] * 3 + ["pNInz6obpgDQGcFmaJgB"] * 3
    [whisper] = job.whisper_calls()
    assert whisper[:2] == ["-m", str(job.model_file)] and whisper[4:8] == ["-l", "auto", "--output-srt", "--output-file"]
    assert whisper[3].endswith(".wav")
    # outside programs never read our standard input; curl reads only its key header
    for call in job.calls():
        if call["prog"] == "curl":
            assert call["stdin"] == "other" and call["argv"][3:5] == ["-H", "@-"]
        else:
            assert call["stdin"] == "null", call
    assert len(job.calls("curl")) == 7
    secrets_absent(job, res)
    assert job.leftovers() == []


def ts(ms):
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def test_rejected_speech_key_warns_once_per_segment(job, talk):
    video = job.video(talk[0])
    job.transcript(talk[1])
    job.el_key_file.write_text("el-revoked-key\n")
    job.spy(("espeak-ng", "curl"))
    res = job.run(video, "--voice", "male")
    assert res.rc == 0, res.err
    warning = WARN + '{"detail": {"status": "invalid_api_key", "message": "Invalid API key"}}'
    assert res.err.splitlines() == [warning] * 3
    # the dialog hears of it once, though every segment fell back
    assert res.result["warnings"] == [warning.strip()]
    assert len(job.calls("espeak-ng")) == 3
    out = job.work / "talk.dublaj-male.mp4"
    assert [s["codec_type"] for s in streams(out)] == ["video", "audio"]
    assert "el-revoked-key" not in res.err
    assert job.leftovers() == []


@pytest.mark.parametrize("extra", [[], ["--burn"]])
def test_subtitled_copy_keeps_the_sound(job, talk, extra):
    video = job.video(talk[0])
    job.transcript(talk[1])
    res = job.run(video, "--voice", "altyazi", *extra)
    assert res.rc == 0, res.err
    w = str(job.work)
    assert res.lines[4:] == [
        "3/3 Reels tarzı Türkçe altyazı yakılıyor (dublaj YOK, orijinal ses korunur)…",
        "   ✓ → %s/talk.altyazili.mp4" % w,
        "Bitti.",
    ]
    assert res.result == {"outputs": ["%s/talk.%s" % (w, n) for n in (
        "orijinal.srt", "turkce.srt", "altyazili.mp4")], "warnings": []}
    assert res.err == ""
    out = job.work / "talk.altyazili.mp4"
    src_audio, out_audio = streams(video, "audio")[0], streams(out, "audio")[0]
    assert out_audio["codec_name"] == "aac" and out_audio["nb_frames"] == src_audio["nb_frames"]
    assert [s["codec_type"] for s in streams(out)] == ["video", "audio"]
    assert not any(p.name.startswith("talk.dublaj") for p in job.work.iterdir())
    assert job.svc.of("elevenlabs") == []
    assert job.leftovers() == []


@pytest.mark.parametrize("name, arg, stem", [
    ("clip.final.mp4", "clip.final.mp4", "clip.final"),
    ("clip", "clip", "clip"),
    ("-y.mp4", "-y.mp4", "-y"),          # relative, starts with a hyphen: still a file
    ("v.mp4", "~/v.mp4", None),
])
def test_output_names_come_from_the_video_path(job, talk, name, arg, stem):
    job.transcript(JUNK)  # stops right after the source subtitles are written
    if stem is None:
        (job.home / name).write_bytes(talk[0].read_bytes())
        folder, stem = job.home, "v"
    else:
        job.video(talk[0], name)
        folder = job.work
    args = ["--voice", "female", "--", arg] if arg.startswith("-") else [arg]
    res = job.run(*args)
    assert res.rc == 1
    assert res.lines[1] == "   ✓ 0 konuşma segmenti (whisper 1→0, müzik/tekrar elendi) · dil: en → %s/%s.orijinal.srt" % (folder, stem)
    assert (folder / (stem + ".orijinal.srt")).read_text() == ""
    assert not (folder / (stem + ".turkce.srt")).exists()
    assert res.err == "HATA: Konuşma bulunamadı (hepsi müzik/gürültü olabilir). Dublaj gereksiz.\n"
    assert res.result is None  # only a run that succeeds has one
    assert job.svc.requests == []
    assert job.leftovers() == []


NAME_LIMIT = 255


@pytest.mark.parametrize("stem, args, too_long", [
    # 236 bytes with ".mp4": every result name fits, and so must every name on the way
    ("x" * 232, ["--voice", "altyazi"], None),
    ("ç" * 116, ["--voice", "female", "--burn"], None),
    # 245 bytes: the dubbed video's name would not fit; found before any work
    ("y" * 241, ["--voice", "both"], ".dublaj-female.mp4"),
    ("y" * 241, ["--voice", "altyazi"], None),
    # names that only a later run would write do not stop this one
    ("y" * 241, ["--voice", "female", "--stop-after-translation"], None),
])
def test_long_video_names(job, talk, stem, args, too_long):
    video = job.video(talk[0], stem + ".mp4")
    job.transcript(talk[1])
    job.spy(("ffmpeg", "whisper-cli"))
    res = job.run(video, *args)
    if too_long:
        name = stem + too_long
        assert (res.rc, res.out) == (1, "")
        assert res.err == "HATA: Dosya adı çok uzun: %s/%s (%d bayt; bu klasörde en çok %d)\n" % (
            job.work, name, len(name.encode()), NAME_LIMIT)
        assert job.calls() == [] and job.listing() == [video.name]
        return
    assert res.rc == 0, res.err
    assert res.result["outputs"] and all(os.path.exists(p) for p in res.result["outputs"])
    assert sorted(os.path.basename(p) for p in res.result["outputs"]) == [n for n in job.listing() if n != video.name]
    assert not [n for n in job.listing() if n.startswith(".")] and job.leftovers() == []


def test_a_video_name_that_is_not_utf8(job, talk):
    """Old cameras and archives name files in other encodings: the outputs
    keep the name's bytes, and the result line stays readable JSON."""
    name = os.fsdecode(b"klip-\xe7ekim.mp4")
    video = job.video(talk[0], name)
    job.transcript(talk[1])
    res = job.run(video, "--stop-after-translation")
    assert (res.rc, res.err) == (0, "")
    assert res.result["outputs"] == ["%s/klip-\ufffdekim.%s" % (job.work, n) for n in ("orijinal.srt", "turkce.srt")]
    assert sorted(os.listdir(os.fsencode(job.work))) == [
        b"klip-\xe7ekim.mp4", b"klip-\xe7ekim.orijinal.srt", b"klip-\xe7ekim.turkce.srt"]


def test_unknown_language_goes_into_the_prompt_and_source_srt_stays(job, talk):
    video = job.video(talk[0])
    job.transcript(talk[1])
    job.env["KV_WHISPER_LANG"] = ""
    job.svc.messages_reply = (529, services.anthropic_error("overloaded_error", "Overloaded"))
    res = job.run(video)
    assert res.rc == 1
    assert "· dil: ? →" in res.lines[1]
    assert res.lines[2:] == ["2/4 Türkçeye çevriliyor (Claude API)…"]
    assert res.err == "HATA: Claude API hatası: Overloaded\n"
    [req] = job.svc.of("anthropic")
    assert "videonun ? dilindeki" in req.json()["messages"][0]["content"]
    assert (job.work / "talk.orijinal.srt").exists() and not (job.work / "talk.turkce.srt").exists()
    assert job.leftovers() == []


def test_bad_model_names_stop_before_anything_runs(job, talk):
    video = job.video(talk[0])
    job.spy()
    for model in ("../../../etc/passwd", "sub/base", "", "..", "base/"):
        res = job.run(video, "--model", model)
        assert (res.rc, res.out) == (1, "")
        assert res.err == 'HATA: Geçersiz model adı: "%s" (yalnızca ad verilmeli, yol değil)\n' % model
    assert job.calls() == []
    assert os.listdir(job.work) == ["talk.mp4"]


def test_failures_end_with_a_message(job, talk, silent_video):
    video = job.video(talk[0])
    job.transcript(talk[1])
    home = job.home / ".kavrinvideo"
    cases = []

    def check(args, stdout_lines, message, env=None, prefix=False):
        res = job.run(*args, env=env)
        assert res.rc == 1, (args, res)
        assert len(res.lines) == stdout_lines, res.out
        if prefix:
            assert res.err.startswith("HATA: " + message), res.err
        else:
            assert res.err == "HATA: " + message + "\n"
        no_traceback(res)
        assert job.leftovers() == []
        cases.append(res)
        return res

    check(["nothere.mp4"], 0, "Video yok: %s/nothere.mp4" % job.work)
    check(["~/nothere.mp4"], 0, "Video yok: %s/nothere.mp4" % job.home)
    job.spy(("ffmpeg", "whisper-cli"))
    check([video, "--model", "tiny"], 1, "Whisper modeli yok: %s/models/ggml-tiny.bin" % home)
    assert [c["prog"] for c in job.calls()] == ["ffmpeg"]  # the audio came first
    silent = job.video(silent_video, "silent.mp4")
    check([silent], 0, "Videoda ses yok, çevrilecek konuşma bulunamadı: %s" % silent)
    res = check([video], 1, "whisper srt üretemedi: ", env={"KV_WHISPER_FAIL": "crash"}, prefix=True)
    assert "GGML_ASSERT" in res.err
    check([video], 1, "whisper srt üretemedi: ", env={"KV_WHISPER_FAIL": "model"}, prefix=True)
    check([video], 1, "whisper srt üretemedi: ", env={"KV_WHISPER_FAIL": "audio"}, prefix=True)
    job.key_file.write_text("\n  \n")
    check([video], 3, "API anahtarı dosyası boş.")
    job.key_file.unlink()
    check([video], 3, "API anahtarı yok: %s/anthropic_key (tek satır olarak koy)" % home)
    job.key_file.write_text(ANTHROPIC_KEY)
    job.svc.messages_reply = (200, b"<html>upstream timeout</html>")
    check([video], 3, "Claude API yanıtı okunamadı: <html>upstream timeout</html>")
    job.svc.messages_reply = services.StandIns.text_reply('[{"i": 0, "tr": "A"}, {"i": 1}]')
    check([video], 3, 'Çeviri yanıtında geçersiz öğe ("i" ve "tr" gerekli): {"i": 1}')
    job.svc.messages_reply = None
    for res in cases:
        assert ANTHROPIC_KEY not in res.err


def only(tmp_path, *programs):
    """A PATH folder holding just these programs (python3 always)."""
    folder = tmp_path / "only"
    folder.mkdir(parents=True)
    for prog in ("python3",) + programs:
        (folder / prog).symlink_to("/usr/bin/" + prog)
    return str(folder)


def test_missing_programs_end_with_a_message(job, talk, tmp_path):
    video = job.video(talk[0])
    job.transcript(talk[1])
    res = job.run(video, env={"PATH": only(tmp_path / "a", "ffprobe", "curl", "espeak-ng")})
    assert (res.rc, res.err) == (1, "HATA: ffmpeg çalıştırılamadı: No such file or directory\n")
    res = job.run(video, env={"PATH": only(tmp_path / "b", "ffmpeg", "ffprobe", "curl") + ":" + str(STAND_IN_BIN)})
    assert res.rc == 1 and res.err == "HATA: Çevrimdışı ses motoru yok: say ya da espeak-ng bulunamadı.\n"
    assert job.leftovers() == []


@pytest.mark.parametrize("args", [[], ["v.mp4", "--bogus"], ["v.mp4", "--voice", "robot"]])
def test_invalid_command_line_is_a_usage_error(job, args):
    res = job.run(*args)
    assert res.rc == 2 and res.out == ""
    assert res.err.startswith("usage: dub.pyz")
    assert job.svc.requests == []


def test_importing_runs_nothing(tmp_path):
    root = DUB if DUB.is_file() else DUB.parent
    names = sorted(p.stem for p in (REPO / "pipeline" / "kavrindub").glob("*.py") if p.stem != "__main__")
    code = "import sys; sys.path.insert(0, %r)\nimport kavrindub\n" % str(root) + "".join(
        "import kavrindub.%s\n" % n for n in names if n != "__init__")
    p = subprocess.run([PYTHON, "-c", code], capture_output=True, text=True, cwd=tmp_path,
                       stdin=subprocess.DEVNULL)
    assert (p.returncode, p.stdout, p.stderr) == (0, "", "")


def test_stopping_a_run_removes_its_temporary_files(job, talk):
    video = job.video(talk[0])
    job.transcript(talk[1])
    env = dict(job.env, KV_WHISPER_DELAY="30")
    p = subprocess.Popen(command(video), cwd=job.work, env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 120  # generous: other jobs may hold both processors
        while not job.whisper_log.exists():
            assert time.monotonic() < deadline, "whisper-cli was never started"
            time.sleep(0.05)
        assert job.leftovers(), "the audio should be extracted by now"
        p.send_signal(signal.SIGTERM)
        out, err = p.communicate(timeout=20)
    finally:
        p.kill()
    assert (p.returncode, err) == (1, "HATA: Durduruldu.\n")
    assert job.leftovers() == []
