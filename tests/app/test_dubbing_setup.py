"""A first run in the real application with an empty home: the dubbing
dialog shows no model and no key; a key is typed and tried; a model is
downloaded with its progress, a second one stopped and taken up again; a
dub then starts with the downloaded model.

The model host, the two web services and whisper-cli are stand-ins: the
host (in a process of its own) serves whisper.cpp's test model under names
that a test-only table expects, and holds the first request for the second
model part way, so that it is under way when the test stops it.
"""
import hashlib
import json
import subprocess
import sys
import time

import pytest

from appdriver import App
from test_dubbing import FIXTURES, pick_in_open_dialog, web_services, whisper_program_dir  # noqa: F401

sys.path.insert(0, str(FIXTURES))
import media  # noqa: E402
import services  # noqa: E402

TINY = (FIXTURES / "media" / "for-tests-ggml-tiny.bin").read_bytes()
BIG = TINY + bytes(range(256)) * 8000  # another file, a few MB, with a hash of its own
HOLD_AT = 1_000_000


def sha1(data):
    return hashlib.sha1(data).hexdigest()


@pytest.fixture
def model_host(tmp_path):
    big = tmp_path / "big.bin"
    big.write_bytes(BIG)
    table = tmp_path / "models.json"
    table.write_text(json.dumps({
        "for-tests-tiny": {"size": len(TINY), "sha1": sha1(TINY)},
        "for-tests-big": {"size": len(BIG), "sha1": sha1(BIG)},
    }))
    port_file = tmp_path / "host.json"
    record = tmp_path / "host-requests.jsonl"
    proc = subprocess.Popen([
        "/usr/bin/python3", str(FIXTURES / "model_host.py"), "--port-file", str(port_file),
        "--record", str(record),
        "--serve", "/ggml-for-tests-tiny.bin=%s" % (FIXTURES / "media" / "for-tests-ggml-tiny.bin"),
        "--serve", "/ggml-for-tests-big.bin=%s" % big,
        "--hold", "/ggml-for-tests-big.bin=%d" % HOLD_AT])
    deadline = time.time() + 20
    while not port_file.exists():
        assert proc.poll() is None and time.time() < deadline, "the model host stand-in did not start"
        time.sleep(0.05)
    info = json.loads(port_file.read_text())
    info["table"] = str(table)
    info["requests"] = lambda: [json.loads(x) for x in record.read_text().splitlines()] if record.exists() else []
    yield info
    proc.terminate()
    proc.wait(10)


ROWS = """return [...document.querySelectorAll('#dubModels .model-row')].map((r) => {
  const shown = (s) => !r.querySelector(s).hidden;
  return [r.dataset.model, r.querySelector('.state').textContent,
          ['.get', '.stop', '.add'].filter(shown).map((s) => r.querySelector(s).textContent)];
});"""


def row_state(app, model):
    return app.js("return document.querySelector('#dubModels [data-model=\"' + arguments[0] + '\"] .state').textContent",
                  model)


def wait_until(predicate, what, timeout=120):
    deadline = time.time() + timeout
    while not predicate():
        assert time.time() < deadline, "gave up waiting: " + what
        time.sleep(0.1)


def test_first_run_key_models_and_a_dub(display, home, tmp_path, model_host, web_services,  # noqa: F811
                                        whisper_program_dir):  # noqa: F811
    kv = home / ".kavrinvideo"
    models = kv / "models"
    video = home / "Filmler" / "ilk.mp4"
    video.parent.mkdir()
    segs = media.talk(str(video), [(300, "Hello and welcome.")], size="160x120", rate=15)
    transcript = media.write_transcript(str(tmp_path / "transcript.json"), segs)
    app = App(display, home, extra_env={
        "ANTHROPIC_BASE_URL": web_services["anthropic_base_url"],
        "ELEVENLABS_BASE_URL": web_services["elevenlabs_base_url"],
        "KAVRINVIDEO_MODEL_BASE_URL": model_host["base_url"],
        "KAVRINVIDEO_TEST_MODEL_TABLE": model_host["table"],
        "KV_WHISPER_TRANSCRIPT": transcript,
        **whisper_program_dir,
    })
    try:
        app.click("#dubBtn")
        app.wait_for("return document.querySelectorAll('#dubModels .model-row').length === 4", timeout=60)
        assert app.js(ROWS) == [
            ["base", "148 MB", ["⬇ İndir", "Dosyadan ekle…"]],
            ["small", "488 MB", ["⬇ İndir", "Dosyadan ekle…"]],
            ["for-tests-tiny", "0.6 MB", ["⬇ İndir", "Dosyadan ekle…"]],
            ["for-tests-big", "2.6 MB", ["⬇ İndir", "Dosyadan ekle…"]],
        ]
        assert app.js("return [$('keyAnthropicState').textContent, $('keyElevenlabsState').textContent]") == ["yok", "yok"]
        assert len(app.js("return [...document.querySelectorAll('#dubMissing li')]")) == 2
        assert not kv.exists()  # looking creates nothing

        # The key: typed, tried (saved first), and never seen again by the page.
        app.send_keys("#keyAnthropic", services.ANTHROPIC_KEY)
        app.click("#keyAnthropicTest")
        app.wait_for("return $('keyAnthropicNote').textContent === '✓ Anahtar çalışıyor'", timeout=60)
        assert kv.stat().st_mode & 0o777 == 0o700
        assert (kv / "anthropic_key").stat().st_mode & 0o777 == 0o600
        assert (kv / "anthropic_key").read_text() == services.ANTHROPIC_KEY + "\n"
        [tried] = [r for r in web_services["requests"]() if r["service"] == "anthropic"]
        assert tried["headers"]["x-api-key"] == services.ANTHROPIC_KEY
        assert app.js("return [$('keyAnthropic').value, $('keyAnthropicState').textContent]") == ["", "kayıtlı"]
        answers = app.await_js("Promise.all([hostBridge.command.call('modeller', {}),"
                               " hostBridge.command.call('anahtar-sina', {service: 'anthropic'})])"
                               ".then((a) => JSON.stringify(a))")
        assert answers["ok"] and services.ANTHROPIC_KEY not in answers["value"], answers
        assert not app.js("return document.documentElement.outerHTML.includes(arguments[0])", services.ANTHROPIC_KEY)

        # A dub of a model that is missing offers its download instead of running.
        app.click("#dubPick")
        pick_in_open_dialog(app, video)
        app.wait_for("return !$('dubStart').disabled", timeout=20)
        app.click("#dubStart")
        app.wait_for("return !!$('dubOfferDownload')", timeout=20)
        assert app.js("return $('dubOfferDownload').textContent") == "⬇ small modelini indir ve başlat"
        assert app.js("return $('dubProgressWrap').hidden")

        # The first model, with its progress as events.
        app.js("window.__progress = []; hostBridge.events.listen('model-progress', (e) => window.__progress.push(e.payload));")
        app.click("#dubModels [data-model=for-tests-tiny] .get")
        app.wait_for("return document.querySelector('[data-model=for-tests-tiny] .state').textContent === '✓ kurulu'",
                     timeout=120)
        progress = app.js("return window.__progress")
        assert progress and [progress[-1][k] for k in ("model", "done", "total")] == [
            "for-tests-tiny", len(TINY), len(TINY)]
        assert (models / "ggml-for-tests-tiny.bin").read_bytes() == TINY

        # The second one is stopped part way, and taken up where it stopped.
        app.click("#dubModels [data-model=for-tests-big] .get")
        app.wait_for("return !document.querySelector('[data-model=for-tests-big] .stop').hidden", timeout=60)
        part = models / (".ggml-for-tests-big-%s.part" % sha1(BIG)[:8])
        wait_until(lambda: part.exists() and part.stat().st_size == HOLD_AT, "the bytes sent before the hold")
        app.click("#dubModels [data-model=for-tests-big] .stop")
        app.wait_for("return document.querySelector('[data-model=for-tests-big] .note').textContent"
                     " === 'Durduruldu; \"⬇ İndir\" kaldığı yerden sürdürür.'", timeout=60)
        assert row_state(app, "for-tests-big") == "2.6 MB · 38% indi"
        assert part.read_bytes() == BIG[:HOLD_AT]
        app.click("#dubModels [data-model=for-tests-big] .get")
        app.wait_for("return document.querySelector('[data-model=for-tests-big] .state').textContent === '✓ kurulu'",
                     timeout=120)
        assert (models / "ggml-for-tests-big.bin").read_bytes() == BIG
        big_requests = [r["range"] for r in model_host["requests"]() if r["path"] == "/ggml-for-tests-big.bin"]
        assert big_requests == [None, "bytes=%d-" % HOLD_AT]
        assert sorted(p.name for p in models.iterdir()) == ["ggml-for-tests-big.bin", "ggml-for-tests-tiny.bin"]

        # Nothing is missing for a run with the downloaded model, and a dub starts.
        app.click("input[name=dubModel][value=for-tests-tiny]")
        app.wait_for("return $('dubMissing').hidden", timeout=20)
        app.click("input[name=dubVoice][value=altyazi]")
        app.click("#dubStart")
        app.wait_for("return !$('dubProgressWrap').hidden && $('dubLog').textContent.includes('1/4 Konuşma')",
                     timeout=60)
        app.wait_for("return !$('dubStart').disabled", timeout=240)
        log = app.js("return $('dubLog').textContent")
        assert "❌ HATA:" not in log, log
        assert (video.parent / "ilk.altyazili.mp4").stat().st_size > 0
    finally:
        app.quit()
