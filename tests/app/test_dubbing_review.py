"""Dubbing the way people work, in the real application: a run stopped while
its voices are being made, a translation reviewed (each line's fit shown, a
line played, shortened and taken back) and edited before it is voiced, and a
second voice made from the same translation without asking the translation
service again.

As in test_dubbing.py, the whisper-cli stand-in sits in /usr/local/bin for the
test and the web services are local stand-ins; the speech service that is
never to answer is a server that accepts and holds every connection.
"""
import re
import sys
import time

from appdriver import App, descendants, has_ended
from test_dubbing import FIXTURES, pick_in_open_dialog, web_services, whisper_program_dir  # noqa: F401
from test_stopping import wait_until

sys.path.insert(0, str(FIXTURES))
import media  # noqa: E402
import services  # noqa: E402

PHRASES = [(300, "Hello and welcome."), (2200, "See you soon.")]
RUN_LIMIT = 240  # seconds a whole run may take on a loaded machine


def settings_folder(home, eleven=True):
    kv = home / ".kavrinvideo"
    (kv / "models").mkdir(parents=True)
    (kv / "models" / "ggml-small.bin").write_bytes(b"ggml stand-in model")
    (kv / "anthropic_key").write_text(services.ANTHROPIC_KEY + "\n")
    if eleven:
        (kv / "elevenlabs_key").write_text(services.ELEVEN_KEY + "\n")


def talk_video(home, tmp_path, name):
    video = home / "Filmler" / name
    video.parent.mkdir()
    segs = media.talk(str(video), PHRASES, size="160x120", rate=15)
    return video, media.write_transcript(str(tmp_path / "transcript.json"), segs)


def open_and_pick(app, video):
    app.click("#dubBtn")
    app.click("#dubPick")
    pick_in_open_dialog(app, video)
    app.wait_for("return $('dubPath').title === arguments[0]", 20, str(video))


# The review's figures per line: its slot and its speed.
FIGURES = ("return [...document.querySelectorAll('#dubReviewRows tr')].map((tr) => "
           "[tr.children[3].textContent, tr.children[4].textContent])")
LONG = "Merhaba, bu kısa videoya hoş geldiniz; bugün size epeyce uzun bir hikâye anlatacağız."


def type_into(app, row, text):
    app.js("const a = document.querySelector('#dubReviewRows tr:nth-child(' + arguments[0] + ') textarea');"
           "a.value = arguments[1]; a.dispatchEvent(new Event('input'));", row, text)


def wait_run_over(app):
    app.wait_for("return !$('dubStart').disabled && $('dubStart').textContent === '🎬 Dublajı başlat'",
                 timeout=RUN_LIMIT)


def srt_cues(path):
    blocks = path.read_text(encoding="utf-8").strip().split("\n\n")
    return [(b.split("\n")[1], "\n".join(b.split("\n")[2:])) for b in blocks]


def dubbing_runs(app):
    """The pipeline's runs under the application, without the quick questions the dialog
    asks it (whether a video has its translation) when a video is picked or a run ends."""
    return [pid for pid, cmd in descendants(app.pid()).items()
            if "dub.py" in cmd and "--existing-translation" not in cmd]


def test_stopping_a_run_while_its_voices_are_made(display, home, tmp_path, whisper_program_dir):
    settings_folder(home)
    video, transcript = talk_video(home, tmp_path, "durdurulacak.mp4")
    with services.StandIns() as translation, services.Silent() as speech:
        app = App(display, home, extra_env={
            **whisper_program_dir,
            "ANTHROPIC_BASE_URL": translation.anthropic_base_url,
            "ELEVENLABS_BASE_URL": speech.base_url,
            "KV_WHISPER_TRANSCRIPT": transcript,
        })
        try:
            open_and_pick(app, video)
            assert app.js("return $('dubStop').hidden") is True
            app.click("#dubStart")
            assert speech.wait_for(lambda s: s.accepted >= 1, RUN_LIMIT), "voicing did not begin"
            assert app.js("return [$('dubStop').hidden, $('dubStop').textContent, $('dubStop').disabled]") == \
                [False, "⏹ Durdur", False]
            assert "3-4/4 Seslendirme + dublaj (female)…" in app.js("return $('dubLog').textContent")
            [script] = dubbing_runs(app)
            running = [script, *descendants(script)]

            app.click("#dubStop")
            wait_run_over(app)
            assert wait_until(lambda: all(has_ended(pid) for pid in running), 20, "the pipeline to end")
            assert not dubbing_runs(app)
            log = app.js("return $('dubLog').textContent")
            assert log.endswith("\nHATA: Durduruldu.\n"), log
            assert app.js("return [$('dubNote').textContent, $('dubStop').hidden, $('dubResultWrap').hidden]") == \
                ["⏹ Durduruldu", True, True]
            # Only the subtitle files finished before the stop are beside the video.
            assert sorted(p.name for p in video.parent.iterdir()) == [
                "durdurulacak.mp4", "durdurulacak.orijinal.srt", "durdurulacak.turkce.srt"]
            # A stop is no failure: the dialog closes again.
            app.click("#dubClose")
            assert not app.js("return $('dubModal').classList.contains('on')")
        finally:
            app.quit()


def test_review_edit_and_voice_then_a_second_voice_from_the_same_translation(
        display, home, tmp_path, whisper_program_dir, web_services):
    settings_folder(home)
    video, transcript = talk_video(home, tmp_path, "söyleşi.mp4")
    stem = str(video)[:-len(".mp4")]
    app = App(display, home, extra_env={
        **whisper_program_dir,
        "ANTHROPIC_BASE_URL": web_services["anthropic_base_url"],
        "ELEVENLABS_BASE_URL": web_services["elevenlabs_base_url"],
        "KV_WHISPER_TRANSCRIPT": transcript,
    })

    def sent(service):
        return [r for r in web_services["requests"]() if r["service"] == service]

    def spoken(since=0):
        import base64
        import json
        return [json.loads(base64.b64decode(r["body_b64"]))["text"] for r in sent("elevenlabs")[since:]]

    try:
        open_and_pick(app, video)
        assert app.js("return $('dubReuseWrap').hidden") is True
        app.click("#dubReview")
        app.click("#dubStart")
        app.wait_for("return !$('dubReviewWrap').hidden", timeout=RUN_LIMIT)
        assert app.js("return $('dubLog').textContent").endswith("Çeviri hazır.\n")
        # The run has made the Turkish SRT, which the dialog then offers: once that line is
        # in, the dialog's layout stands still for the clicks below.
        app.wait_for("return !$('dubReuseWrap').hidden", timeout=20)
        rows = app.js("return [...document.querySelectorAll('#dubReviewRows tr')].map((tr) => "
                      "[tr.children[0].textContent, tr.children[1].textContent, tr.querySelector('textarea').value])")
        assert [r[1:] for r in rows] == [[PHRASES[0][1], services.TURKISH[0]], [PHRASES[1][1], services.TURKISH[1]]]
        assert all(re.fullmatch(r"0:0\d\.\d\d – 0:0\d\.\d\d", r[0]) for r in rows), rows
        assert sorted(p.name for p in video.parent.iterdir()) == ["söyleşi.mp4", "söyleşi.orijinal.srt",
                                                                  "söyleşi.turkce.srt"]
        # The review said each line once with the chosen voice, and shows how each fits.
        assert sorted(spoken()) == sorted(services.TURKISH[:2])
        assert all(re.fullmatch(r"\d+\.\d sn", slot) and re.fullmatch(r"\d\.\d\d×", speed)
                   for slot, speed in app.js(FIGURES)), app.js(FIGURES)
        assert app.js("return $('dubReviewSummary').textContent").startswith(
            "Ses servisine gidecek: %d karakter · " % len("".join(services.TURKISH[:2])))

        # A first line too long for its slot is measured again and marked.
        said = len(spoken())
        type_into(app, 1, LONG)
        app.wait_for("return document.querySelector('#dubReviewRows tr:nth-child(1)').classList.contains('over')",
                     timeout=RUN_LIMIT)
        assert re.fullmatch(r"sığmıyor: \d\.\d×", app.js(FIGURES)[0][1])
        assert app.js("return $('dubReviewSummary').textContent").endswith(" satır işaretli (1 sığmıyor)")

        # Played as the dub plays it.
        app.click("#dubReviewRows tr:nth-child(1) td.acts button:nth-child(1)")
        app.wait_for("return $('dubPlayer').dataset.line === '0' && $('dubPlayer').readyState >= 1", timeout=RUN_LIMIT)
        slot = float(app.js(FIGURES)[0][0].split()[0])
        assert app.js("return $('dubPlayer').duration") > slot  # sped up as far as it goes, still too long

        # Shortened by the translation service, measured again, taken back.
        app.click("#dubReviewRows tr:nth-child(1) td.acts button:nth-child(2)")
        app.wait_for("return document.querySelector('#dubReviewRows tr:nth-child(1) textarea').value !== arguments[0]",
                     RUN_LIMIT, LONG)
        short = app.js("return document.querySelector('#dubReviewRows tr:nth-child(1) textarea').value")
        assert LONG.startswith(short) and len(short) < len(LONG)
        app.wait_for("return /^\\d\\.\\d\\d×$/.test(document.querySelector("
                     "'#dubReviewRows tr:nth-child(1) td:nth-child(5)').textContent)", timeout=RUN_LIMIT)
        assert len(sent("anthropic")) == 2
        app.click("#dubReviewRows tr:nth-child(1) td.acts button:nth-child(3)")
        assert app.js("return document.querySelector('#dubReviewRows tr:nth-child(1) textarea').value") == LONG
        app.wait_for("return document.querySelector('#dubReviewRows tr:nth-child(1)').classList.contains('over')",
                     timeout=RUN_LIMIT)

        edited = "Düzeltildi: <b>yakında</b> görüşürüz!"
        type_into(app, 2, edited)
        app.click("#dubVoiceReviewed")
        wait_run_over(app)
        log = app.js("return $('dubLog').textContent")
        assert "❌" not in log and log.endswith("Bitti.\n"), log
        assert app.js("return $('dubResult').textContent") == (
            "Oluşturulan dosyalar (kaynak videonun yanında):\n• söyleşi.turkce.srt\n• söyleşi.dublaj-female.mp4")
        source = srt_cues(video.parent / "söyleşi.orijinal.srt")
        turkish = srt_cues(video.parent / "söyleşi.turkce.srt")
        assert turkish == [(source[0][0], LONG), (source[1][0], edited)]
        # every text said once, whether to measure it or to voice it
        assert sorted(spoken(said)) == sorted([LONG, short, edited])
        assert len(sent("anthropic")) == 2

        # The translation is there now: offered and ticked; a male voice from it, no new translation.
        app.wait_for("return !$('dubReuseWrap').hidden && $('dubReuse').checked", timeout=20)
        assert app.js("return $('dubReuseName').textContent") == "söyleşi.turkce.srt"
        before = len(sent("elevenlabs"))
        app.click("#dubReview")  # off again
        app.click("input[name=dubVoice][value=male]")
        app.click("#dubStart")
        wait_run_over(app)
        log = app.js("return $('dubLog').textContent")
        assert "❌" not in log and log.endswith("Bitti.\n"), log
        assert "1-2/4 Mevcut Türkçe altyazı kullanılıyor" in log
        assert len(sent("anthropic")) == 2
        males = [r["path"] for r in sent("elevenlabs")[before:]]
        assert males == ["/v1/text-to-speech/pNInz6obpgDQGcFmaJgB"] * 2
        assert sorted(spoken(before)) == sorted([LONG, edited])
        assert (video.parent / "söyleşi.dublaj-male.mp4").stat().st_size > 0
        assert srt_cues(video.parent / "söyleşi.turkce.srt") == turkish
    finally:
        app.quit()
