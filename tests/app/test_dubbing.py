"""One dubbing session end to end in the real application: a short spoken
video picked in the native open dialog, a run with both voices and one with
subtitles only, the log following the pipeline live, the results listed and
revealed in the file manager.

The pipeline runs as the shell starts it, with the shell's PATH; the
whisper-cli stand-in stands in the application's program folder, which comes
first on it, and the two web services are local stand-ins in a process of
their own, reached through ANTHROPIC_BASE_URL and ELEVENLABS_BASE_URL.
"""
import json
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from appdriver import REPO, App, type_path_into_chooser

FIXTURES = REPO / "tests" / "fixtures"
sys.path.insert(0, str(FIXTURES))
import media  # noqa: E402
import services  # noqa: E402

PHRASES = [(300, "Hello and welcome."), (2200, "See you soon.")]
# The stand-in "recognises" this long, so the first line reaches the page well before the next.
WHISPER_DELAY = 1.5


@pytest.fixture
def whisper_program_dir(tmp_path):
    """The application's program folder for the test's run, holding the whisper-cli
    stand-in, as the environment that tells the shell to put it first on the pipeline's
    PATH (in place of the whisper-cli built with the application)."""
    folder = tmp_path / "program"
    folder.mkdir()
    shutil.copyfile(FIXTURES / "bin" / "whisper-cli", folder / "whisper-cli")
    (folder / "whisper-cli").chmod(0o755)
    return {"KAVRINVIDEO_PROGRAM_DIR": str(folder)}


@pytest.fixture
def web_services(tmp_path):
    port_file = tmp_path / "services.json"
    record = tmp_path / "requests.jsonl"
    proc = subprocess.Popen(["/usr/bin/python3", str(FIXTURES / "services.py"),
                             "--port-file", str(port_file), "--record", str(record)], stdout=subprocess.DEVNULL)
    deadline = time.time() + 20
    while not port_file.exists():
        assert proc.poll() is None and time.time() < deadline, "the service stand-ins did not start"
        time.sleep(0.05)
    info = json.loads(port_file.read_text())
    info["requests"] = lambda: [json.loads(x) for x in record.read_text().splitlines()] if record.exists() else []
    yield info
    proc.terminate()
    proc.wait(10)


def pick_in_open_dialog(app, path):
    deadline = time.time() + 15
    while not (wins := app.visible_windows("Dosya Seç")):
        assert time.time() < deadline, "the open dialog did not appear"
        time.sleep(0.2)
    type_path_into_chooser(app, wins[0], path)


WATCH = """
const rec = window.__rec = { snaps: [], payloads: [], resultAt: null };
const log = $('dubLog'), wrap = $('dubResultWrap');
new MutationObserver(() => rec.snaps.push({ t: performance.now(), text: log.textContent, running: $('dubStart').disabled }))
  .observe(log, { childList: true, characterData: true, subtree: true });
new MutationObserver(() => { if (!wrap.hidden && rec.resultAt === null) rec.resultAt = performance.now(); })
  .observe(wrap, { attributes: true, attributeFilter: ['hidden'] });
"""


def run_and_watch(app, voice):
    app.js("window.__rec.snaps = []; window.__rec.payloads = []; window.__rec.resultAt = null;")
    app.click(f"input[name=dubVoice][value={voice}]")
    app.click("#dubStart")
    assert app.js("return [$('dubStart').textContent, $('dubStart').disabled]") == ["⏳ Çalışıyor…", True]
    # The dialog stays open while the run is under way.
    app.click("#dubClose")
    assert app.js("return $('dubModal').classList.contains('on')")
    app.wait_for("return !$('dubStart').disabled", timeout=180)
    log = app.js("return $('dubLog').textContent")
    assert "❌ HATA:" not in log, log
    rec = app.js("return window.__rec")
    lines = [p["line"] for p in rec["payloads"]]
    assert app.js("return $('dubLog').textContent") == "Başlıyor…\n" + "".join(l + "\n" for l in lines)
    assert app.js("return $('toast').textContent") == "✓ Dublaj hazır"
    assert app.js("return $('dubStart').textContent") == "🎬 Dublajı başlat"
    return lines, rec


def check_live_log(lines, rec):
    """The log grew one line at a time, in the pipeline's order, while the run
    was under way, and its last line came before the result was shown."""
    shown = ["Başlıyor…\n" + "".join(l + "\n" for l in lines[:k]) for k in range(len(lines) + 1)]
    snaps = rec["snaps"]
    assert [s["text"] for s in snaps] == shown
    assert all(s["running"] for s in snaps), "every line arrived while the run was under way"
    assert rec["resultAt"] is not None and snaps[-1]["t"] <= rec["resultAt"]
    # Whisper's first line was on screen while whisper still ran.
    assert snaps[2]["t"] - snaps[1]["t"] >= WHISPER_DELAY * 1000 * 0.8


def streams(path):
    out = subprocess.run(["ffprobe", "-v", "quiet", "-of", "json", "-show_streams", str(path)],
                         capture_output=True, text=True).stdout
    return [s["codec_type"] for s in json.loads(out)["streams"]]


def test_dubbing_both_voices_then_subtitles(display, home, tmp_path, whisper_program_dir, web_services,
                                            file_manager):
    kv = home / ".kavrinvideo"
    (kv / "models").mkdir(parents=True)
    (kv / "models" / "ggml-small.bin").write_bytes(b"ggml stand-in model")
    (kv / "anthropic_key").write_text(services.ANTHROPIC_KEY + "\n")
    (kv / "elevenlabs_key").write_text(services.ELEVEN_KEY + "\n")
    video = home / "Filmler" / "kısa konuşma.mp4"
    video.parent.mkdir()
    segs = media.talk(str(video), PHRASES, size="160x120", rate=15)
    transcript = media.write_transcript(str(tmp_path / "transcript.json"), segs)
    stem = str(video)[:-len(".mp4")]

    app = App(display, home, bus_address=file_manager.bus, extra_env={
        **whisper_program_dir,
        "ANTHROPIC_BASE_URL": web_services["anthropic_base_url"],
        "ELEVENLABS_BASE_URL": web_services["elevenlabs_base_url"],
        "KV_WHISPER_TRANSCRIPT": transcript,
        "KV_WHISPER_DELAY": str(WHISPER_DELAY),
    })
    try:
        assert app.js("return [$('dubBtn').hidden, $('dubDivider').hidden]") == [False, False]
        app.click("#dubBtn")
        app.click("#dubPick")
        pick_in_open_dialog(app, video)
        app.wait_for("return $('dubPath').textContent === 'kısa konuşma.mp4'", timeout=20)
        assert app.js("return [$('dubPath').title, $('dubStart').disabled]") == [str(video), False]
        app.js(WATCH)
        r = app.await_js("hostBridge.events.listen('dublaj-progress', "
                         "e => window.__rec.payloads.push({t: performance.now(), line: e.payload})).then(() => true)")
        assert r == {"ok": True, "value": True}

        lines, rec = run_and_watch(app, "both")
        assert lines[0] == "1/4 Konuşma yazıya dökülüyor (whisper)…"
        assert lines[-1] == "Bitti."
        done = [l for l in lines if l.startswith("   ✓ → ")]
        assert done == ["   ✓ → " + stem + ext for ext in (".turkce.srt", ".dublaj-female.mp4", ".dublaj-male.mp4")]
        check_live_log(lines, rec)
        names = ["kısa konuşma" + ext for ext in (".orijinal.srt", ".turkce.srt", ".dublaj-female.mp4", ".dublaj-male.mp4")]
        assert app.js("return $('dubResult').textContent") == (
            "Oluşturulan dosyalar (kaynak videonun yanında):" + "".join("\n• " + n for n in names))
        for n in names:
            assert (video.parent / n).stat().st_size > 0, n
        for n in names[2:]:
            assert streams(video.parent / n)[:2] == ["video", "audio"], n
        app.click("#dubReveal")
        deadline = time.time() + 10
        while len(file_manager.shown()) < 1 and time.time() < deadline:
            time.sleep(0.1)
        assert file_manager.shown() == [Path(stem + ".dublaj-female.mp4").as_uri()]

        # The run left its translation beside the video, which is now offered for reuse;
        # this run translates anew.
        app.wait_for("return !$('dubReuseWrap').hidden && $('dubReuse').checked", timeout=20)
        app.click("#dubReuse")
        lines, rec = run_and_watch(app, "altyazi")
        assert lines[-3:] == ["3/3 Reels tarzı Türkçe altyazı yakılıyor (dublaj YOK, orijinal ses korunur)…",
                              "   ✓ → " + stem + ".altyazili.mp4", "Bitti."]
        check_live_log(lines, rec)
        assert app.js("return $('dubResult').textContent").endswith("\n• kısa konuşma.altyazili.mp4")
        assert streams(stem + ".altyazili.mp4")[:2] == ["video", "audio"]
        app.click("#dubReveal")
        deadline = time.time() + 10
        while len(file_manager.shown()) < 2 and time.time() < deadline:
            time.sleep(0.1)
        assert file_manager.shown()[1:] == [Path(stem + ".altyazili.mp4").as_uri()]

        # The keys reached only the stand-ins, through the environment the shell passed on.
        requests = web_services["requests"]()
        assert [r["service"] for r in requests].count("anthropic") == 2
        assert [r["service"] for r in requests].count("elevenlabs") == 2 * len(segs)

        # After the run the dialog closes.
        app.click("#dubClose")
        assert not app.js("return $('dubModal').classList.contains('on')")
    finally:
        app.quit()
