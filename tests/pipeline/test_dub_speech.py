"""Speech synthesis and fitting: the ElevenLabs stand-in over real curl,
espeak-ng as the offline engine, real ffmpeg for conversion and tempo."""

import os
import re
import shutil
import subprocess
import tempfile
import threading
import wave

import pytest

from dubtest import RUN_PATH, ELEVEN_KEY, services

WARN = "   ⚠ ElevenLabs kullanılamadı → say'e düşülüyor: "


@pytest.fixture
def sp(pipe, svc, tmp_path, monkeypatch):
    """Speech set-up: key file path (not yet written), temp folder, call log."""
    key = tmp_path / "elevenlabs_key"
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    monkeypatch.setattr(pipe.settings, "EL_KEY_FILE", str(key))
    monkeypatch.setattr(pipe.settings, "EDGE_BIN", str(tmp_path / "no-edge-tts"))
    monkeypatch.setenv("ELEVENLABS_BASE_URL", svc.elevenlabs_base_url)
    monkeypatch.setattr(tempfile, "tempdir", str(tmp))
    monkeypatch.setenv("PATH", RUN_PATH)  # the shell's PATH: python3 there has Pillow
    calls = []
    real_sh = pipe.programs.sh

    def recording_sh(args, **kw):
        calls.append(list(args))
        return real_sh(args, **kw)

    monkeypatch.setattr(pipe.programs, "sh", recording_sh)

    class S:
        pass
    s = S()
    s.key, s.tmp, s.calls, s.out = key, tmp, calls, tmp_path / "clip.wav"
    s.leftovers = lambda: [p.name for p in tmp.iterdir() if not p.name.startswith("pulse-")]
    s.programs = lambda: [os.path.basename(c[0]) for c in calls]
    return s


def say(pipe, text, out, male=False):
    """`text` voiced into `out` as a run voices a segment, with room enough
    that the clip is not sped up."""
    work = out.parent / ("voicing-" + out.stem)
    work.mkdir()
    seg = {"start": 0, "end": 600000, "text": text, "tr": text}
    [(_, clip, _)] = pipe.speech.voice_segments([seg], male, str(work))
    shutil.move(clip, out)
    shutil.rmtree(work)


def fit(pipe, src, dst, slot):
    return pipe.speech.fit_clips([(str(src), str(dst), slot)])[0]


def wav_info(path):
    with wave.open(str(path), "rb") as w:
        return w.getframerate(), w.getnchannels(), w.getnframes() * 1000 // w.getframerate()


def tone(path, ms):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=22050:duration=%.3f" % (ms / 1000), "-ac", "1",
                    str(path)], check=True, stdin=subprocess.DEVNULL)


def filters(calls):
    """The filter chain each clip went through, over every ffmpeg call."""
    chains = []
    for c in calls:
        if "-filter_complex" in c:
            chains += [re.sub(r"^\[\d+:a\]|\[c\d+\]$", "", f)
                       for f in c[c.index("-filter_complex") + 1].split(";")]
    return chains


def test_eleven_reply_is_used_as_the_clip(pipe, svc, sp, capsys):
    sp.key.write_text(ELEVEN_KEY + "\n")
    svc.tts_reply = (200, services.make_mp3(4.0))
    say(pipe, "Evet, çok güzel", sp.out, male=True)
    rate, ch, ms = wav_info(sp.out)
    assert (rate, ch) == (22050, 1) and abs(ms - 4000) < 100
    [req] = svc.of("elevenlabs")
    assert req.path == "/v1/text-to-speech/pNInz6obpgDQGcFmaJgB"
    assert req.query == {"output_format": ["mp3_44100_128"]}
    assert req.headers["xi-api-key"] == ELEVEN_KEY
    assert req.headers["content-type"] == "application/json"
    assert req.json() == {"text": "Evet, çok güzel", "model_id": "eleven_multilingual_v2",
                          "voice_settings": {"stability": 0.45, "similarity_boost": 0.8,
                                             "style": 0.15, "use_speaker_boost": True}}
    assert "çok".encode() in req.body
    assert "espeak-ng" not in sp.programs()
    assert capsys.readouterr().err == ""
    assert sp.leftovers() == []


def test_female_voice_id(pipe, svc, sp):
    sp.key.write_text(ELEVEN_KEY)
    say(pipe, "Merhaba", sp.out)
    assert svc.of("elevenlabs")[0].path == "/v1/text-to-speech/21m00Tcm4TlvDq8ikWAM"


MP3 = services.make_mp3(2.0)
ERROR_BODY = b'{"detail": {"status": "quota_exceeded", "message": "' + b"q" * 900 + b'"}}'


@pytest.mark.parametrize("key, reply, warning", [
    ("wrong-key", None,
     '{"detail": {"status": "invalid_api_key", "message": "Invalid API key"}}'),
    (ELEVEN_KEY, (200, ERROR_BODY), ERROR_BODY[:200].decode()),
    (ELEVEN_KEY, (200, b"[" + b"1," * 500 + b"1]"), ("[" + "1," * 500)[:200]),
    (ELEVEN_KEY, (200, b""), None),
    (ELEVEN_KEY, (200, MP3[:800]), "any"),          # real MP3 bytes, but too short
])
def test_unusable_replies_fall_through_to_espeak(pipe, svc, sp, capsys, key, reply, warning):
    sp.key.write_text(key)
    svc.tts_reply = reply
    say(pipe, "Evet", sp.out)
    assert wav_info(sp.out)[:2] == (22050, 1)
    assert sp.programs().count("espeak-ng") == 1
    err = capsys.readouterr().err
    if warning is None:
        assert err == ""
    elif warning == "any":
        assert err.count(WARN) <= 1
    else:
        assert err == WARN + warning + "\n"
    assert sp.leftovers() == []


@pytest.mark.parametrize("size, converted", [(800, False), (801, True), (len(MP3), True)])
def test_replies_over_800_bytes_are_taken_as_audio(pipe, svc, sp, size, converted):
    sp.key.write_text(ELEVEN_KEY)
    svc.tts_reply = (200, MP3[:size])
    say(pipe, "Evet", sp.out)
    mp3_inputs = [c for c in sp.calls if c[3:5] == ["-y", "-i"] and c[5].endswith(".mp3")]
    assert bool(mp3_inputs) == converted
    assert sp.out.exists()


def test_echoed_key_is_hidden_in_the_warning(pipe, svc, sp, capsys):
    sp.key.write_text(ELEVEN_KEY)
    svc.tts_reply = lambda req: (401, services.json_bytes({"detail": "bad key " + req.headers["xi-api-key"]}))
    say(pipe, "Evet", sp.out)
    err = capsys.readouterr().err
    assert ELEVEN_KEY not in err and err == WARN + '{"detail": "bad key ***"}\n'


def test_no_key_file_means_no_request_and_no_warning(pipe, svc, sp, capsys):
    say(pipe, "Merhaba", sp.out)
    assert svc.requests == [] and capsys.readouterr().err == ""
    assert wav_info(sp.out)[:2] == (22050, 1)


def test_male_shift_keeps_the_length(pipe, sp, tmp_path):
    text = "Bugün size yeni bir fikir anlatacağım, lütfen sonuna kadar izleyin."
    female, male = tmp_path / "f.wav", tmp_path / "m.wav"
    say(pipe, text, female)
    say(pipe, text, male, male=True)
    f, m = wav_info(female), wav_info(male)
    assert f[:2] == m[:2] == (22050, 1)
    # ffmpeg's atempo drops its last partial window (about 20 ms), whatever the factor
    assert abs(f[2] - m[2]) <= 30
    assert filters(sp.calls) == ["asetrate=22050*0.82,aresample=22050,atempo=1.2195"]
    assert sp.leftovers() == []


def test_text_starting_with_hyphen_is_spoken(pipe, sp, tmp_path):
    text = "-w %s -v en — tamam" % (tmp_path / "hijack.wav")
    say(pipe, text, sp.out)
    [speak] = [c for c in sp.calls if c[0] == "espeak-ng"]
    assert speak[-2:] == ["--", text]
    assert not (tmp_path / "hijack.wav").exists()
    assert wav_info(sp.out)[2] > 500


def test_missing_offline_engine_stops_with_message(pipe, sp, tmp_path, monkeypatch, capsys):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for prog in ("ffmpeg", "ffprobe", "curl"):
        (bin_dir / prog).symlink_to("/usr/bin/" + prog)
    monkeypatch.setenv("PATH", str(bin_dir))
    with pytest.raises(SystemExit) as e:
        say(pipe, "Merhaba", sp.out)
    assert e.value.code == 1
    assert capsys.readouterr().err == "HATA: Çevrimdışı ses motoru yok: say ya da espeak-ng bulunamadı.\n"


def test_engine_leaving_no_sound_stops_with_message(pipe, sp, monkeypatch, capsys):
    real = pipe.speech.local_voice
    monkeypatch.setattr(pipe.speech, "local_voice", lambda text, base: (
        ["espeak-ng", "--no-such-option"], real(text, base)[1]))
    with pytest.raises(SystemExit) as e:
        say(pipe, "Merhaba", sp.out)
    assert e.value.code == 1
    err = capsys.readouterr().err
    assert err.startswith("HATA: Seslendirme yapılamadı (espeak-ng ses dosyası üretmedi): ")
    assert sp.leftovers() == []


@pytest.mark.parametrize("clip, slot, tempo, placed", [
    (3000, 2000, "1.500", (1970, 2030)),
    (5000, 2000, "1.700", (2120, 2120)),
    (1500, 2000, None, (1500, 1500)),
    (3000, 200, None, (3000, 3000)),
    (3000, 0, None, (3000, 3000)),
])
def test_fit_wav(pipe, sp, tmp_path, clip, slot, tempo, placed):
    src, dst = tmp_path / "src.wav", tmp_path / "dst.wav"
    tone(src, clip)
    got = fit(pipe, src, dst, slot)
    assert placed[0] <= got <= placed[1]
    tempos = filters(sp.calls)
    if tempo is None:
        assert tempos == [] and not src.exists()
        assert wav_info(dst)[2] == clip
    else:
        assert tempos == ["atempo=" + tempo]
        assert abs(wav_info(dst)[2] - clip / float(tempo)) < 40  # never cut


def test_failed_tempo_change_places_nothing(pipe, sp, tmp_path):
    src = tmp_path / "src.wav"
    tone(src, 3000)
    assert fit(pipe, src, tmp_path / "no-dir" / "dst.wav", 2000) == 0


@pytest.mark.parametrize("content", [None, b"not audio at all"])
def test_wav_ms_failure_is_zero(pipe, tmp_path, content):
    path = tmp_path / "x.wav"
    if content is not None:
        path.write_bytes(content)
    assert pipe.speech.wav_ms(str(path)) == 0


def test_a_speech_service_that_never_answers_falls_through(pipe, sp, capsys, monkeypatch):
    sp.key.write_text(ELEVEN_KEY)
    monkeypatch.setenv("KAVRINVIDEO_NET_TIME_LIMIT", "1")
    with services.Silent() as silent:
        monkeypatch.setenv("ELEVENLABS_BASE_URL", silent.base_url)
        say(pipe, "Evet", sp.out)
        assert silent.accepted == 1
    assert capsys.readouterr().err == WARN + "1 saniye içinde yanıt gelmedi\n"
    assert sp.programs().count("espeak-ng") == 1 and wav_info(sp.out)[:2] == (22050, 1)
    assert sp.leftovers() == []


def test_key_across_the_cut_of_the_warning_never_shows(pipe, svc, sp, capsys):
    sp.key.write_text(ELEVEN_KEY)
    svc.tts_reply = lambda req: (401, b'{"detail": "' + b"d" * 180 + req.headers["xi-api-key"].encode() + b'"}')
    say(pipe, "Evet", sp.out)
    err = capsys.readouterr().err
    assert err == WARN + '{"detail": "' + "d" * 180 + "***" + '"}\n'
    assert ELEVEN_KEY[:3] not in err


def test_wav_lengths_come_from_the_header(pipe, sp, tmp_path):
    clip, mp3 = tmp_path / "c.wav", tmp_path / "c.mp3"
    tone(clip, 1234)
    mp3.write_bytes(MP3)
    assert pipe.speech.wav_ms(str(clip)) == 1234
    assert sp.programs() == []  # no ffprobe for a WAV
    assert abs(pipe.speech.wav_ms(str(mp3)) - 2000) < 100  # anything else is still measured
    assert sp.programs() == ["ffprobe"]


def parts_clip(text, male, folder):
    """The clip made the long way, one ffmpeg run per step, as the offline
    engine's steps are written down: convert, then shift for the male voice."""
    raw, mid, out = folder / "raw.wav", folder / "mid.wav", folder / "out.wav"
    run = lambda *a: subprocess.run(["ffmpeg", "-v", "error", "-y", *map(str, a)], check=True,
                                    stdin=subprocess.DEVNULL)
    subprocess.run(["espeak-ng", "-v", "tr", "-w", str(raw), "--", text], check=True)
    run("-i", raw, "-ar", "22050", "-ac", "1", mid)
    if not male:
        return mid
    run("-i", mid, "-af", "asetrate=22050*0.82,aresample=22050,atempo=1.2195", out)
    return out


def samples(path):
    with wave.open(str(path), "rb") as w:
        return w.getparams()[:3], w.readframes(w.getnframes())


@pytest.mark.parametrize("male", [False, True])
def test_fewer_runs_give_the_same_clip(pipe, sp, tmp_path, male):
    text = "Bugün size yeni bir fikir anlatacağım."
    say(pipe, text, sp.out, male=male)
    assert sp.programs() == ["espeak-ng"] + ["ffmpeg"] * male
    reference = tmp_path / "reference"
    reference.mkdir()
    assert samples(sp.out) == samples(parts_clip(text, male, reference))
    # fitting: the tempo run on a clip measured from its header
    fitted = tmp_path / "fitted.wav"
    placed = fit(pipe, sp.out, fitted, 1000)
    assert sp.programs()[-1] == "ffmpeg" and "ffprobe" not in sp.programs()
    assert placed == min(wav_info(fitted)[2], 1120)


def test_parallel_segments_report_in_segment_order(pipe, svc, sp, capsys, tmp_path, monkeypatch):
    """The service answers the first segments last; warnings still come in
    segment order, and so do the placed clips."""
    monkeypatch.setattr(pipe.settings, "VOICE_WORKERS", 4)
    sp.key.write_text(ELEVEN_KEY)
    texts = ["bir", "iki", "üç", "dört", "beş"]
    gate = threading.Event()

    def reply(req):
        text = req.json()["text"]
        if text == texts[-1]:
            gate.set()
        elif text in texts[:2]:
            gate.wait(30)  # held until the last segment has been asked for
        return 401, services.json_bytes({"detail": "no " + text})

    svc.tts_reply = reply
    segs = [{"start": i * 1000, "end": i * 1000 + 500, "text": t, "tr": t} for i, t in enumerate(texts)]
    work = tmp_path / "work"
    work.mkdir()
    placed = pipe.speech.voice_segments(segs, False, str(work))
    assert capsys.readouterr().err.splitlines() == [WARN + '{"detail": "no %s"}' % t for t in texts]
    assert [(start, os.path.basename(path)) for start, path, _ in placed] == [
        (i * 1000, "s%d.wav" % i) for i in range(5)]
    assert all(length > 0 for _, _, length in placed)


def test_the_first_failing_segment_in_order_ends_the_run(pipe, sp, capsys, tmp_path, monkeypatch):
    monkeypatch.setattr(pipe.settings, "VOICE_WORKERS", 3)
    later_failed = threading.Event()

    def say(text, out, male, raw_base):
        if text == "c":
            later_failed.set()
            pipe.messages.die("segment c failed")
        if text == "b":
            later_failed.wait(30)  # c has failed before b does
            pipe.messages.die("segment b failed")
        pipe.messages.warn("said " + text)
        tone(out, 300)

    monkeypatch.setattr(pipe.speech, "synthesize", say)
    segs = [{"start": i * 1000, "end": i * 1000 + 500, "text": t} for i, t in enumerate("abcd")]
    with pytest.raises(SystemExit) as e:
        pipe.speech.voice_segments(segs, False, str(tmp_path))
    assert e.value.code == 1
    assert capsys.readouterr().err == "said a\nHATA: segment b failed\n"
    assert not [t for t in threading.enumerate() if t.name.startswith("kvdub")]  # no worker left


def test_segments_share_their_ffmpeg_runs(pipe, sp, tmp_path, monkeypatch):
    """Many clips go through one ffmpeg run, each as its own run would
    make it: the shift for the male voice, then the tempo for those too
    long for their slots."""
    monkeypatch.setattr(pipe.settings, "VOICE_WORKERS", 1)
    texts = ["Merhaba.", "Bugün size yeni bir fikir anlatacağım, dikkatle dinleyin.", "Tamam.",
             "Bu bölümde birkaç örnek göreceğiz ve sonra devam edeceğiz.", "Görüşürüz."]
    segs = [{"start": i * 1500, "end": i * 1500 + 1000, "text": t, "tr": t} for i, t in enumerate(texts)]
    work = tmp_path / "work"
    work.mkdir()
    placed = pipe.speech.voice_segments(segs, True, str(work))
    assert sp.programs() == ["espeak-ng"] * 5 + ["ffmpeg", "ffmpeg"]
    assert len(filters(sp.calls)) == 5 + 2  # every clip shifted, two of them sped up
    alone = tmp_path / "alone"
    alone.mkdir()
    for i, (seg, (start, path, length)) in enumerate(zip(segs, placed)):
        raw, fitted = alone / ("r%d.wav" % i), alone / ("s%d.wav" % i)
        say(pipe, seg["tr"], raw, male=True)
        assert fit(pipe, raw, fitted, pipe.speech.slot_of(segs, i)) == length
        assert start == seg["start"] and samples(path) == samples(fitted), i
