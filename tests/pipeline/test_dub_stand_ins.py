"""The stand-ins keep the contracts that other test groups rely on too."""

import json
import signal
import subprocess
import time

from dubtest import ANTHROPIC_KEY, FIXTURES, PYTHON, STAND_IN_BIN, services

WHISPER = str(STAND_IN_BIN / "whisper-cli")


def whisper(tmp_path, *args, env=None):
    return subprocess.run([WHISPER, *map(str, args)], capture_output=True, text=True,
                          env=dict({"PATH": "/usr/bin:/bin"}, **(env or {})),
                          stdin=subprocess.DEVNULL)


def wav(path, rate, channels):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=1",
                    "-ar", str(rate), "-ac", str(channels), str(path)], check=True,
                   stdin=subprocess.DEVNULL)
    return path


def test_whisper_stand_in_contract(tmp_path):
    model = tmp_path / "ggml-base.bin"
    model.write_bytes(b"m")
    good = wav(tmp_path / "good.wav", 16000, 1)
    base = tmp_path / "out"
    p = whisper(tmp_path, "-m", model, "-f", good, "-l", "auto", "--output-srt", "--output-file", base)
    assert p.returncode == 0
    assert "whisper_full_with_state: auto-detected language: en (p = 0.970000)\n" in p.stderr
    assert (tmp_path / "out.srt").read_text().startswith("1\n00:00:00,500 --> 00:00:02,600\n Hello")

    p = whisper(tmp_path, "-m", tmp_path / "missing.bin", "-f", good, "-osrt", "-of", base)
    assert p.returncode == 3 and "failed to initialize whisper context" in p.stderr

    for bad in (wav(tmp_path / "stereo.wav", 16000, 2), wav(tmp_path / "8k.wav", 8000, 1)):
        (tmp_path / "bad.srt").unlink(missing_ok=True)
        p = whisper(tmp_path, "-m", model, "-f", bad, "-osrt", "-of", tmp_path / "bad")
        assert "failed to read audio file" in p.stderr and not (tmp_path / "bad.srt").exists()

    p = whisper(tmp_path, "-m", model, "-f", good, "--bogus")
    assert p.returncode == 1 and "unknown argument: --bogus" in p.stderr


def test_services_run_as_a_separate_process(tmp_path):
    port_file, record = tmp_path / "ports.json", tmp_path / "requests.jsonl"
    fixed = tmp_path / "tr.json"
    fixed.write_text(json.dumps([{"i": 0, "tr": "Sabit çeviri"}], ensure_ascii=False))
    p = subprocess.Popen([PYTHON, str(FIXTURES / "services.py"), "--port-file", str(port_file),
                          "--translation", str(fixed), "--record", str(record)],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60  # generous: other jobs may hold both processors
        while not port_file.exists():
            assert time.monotonic() < deadline, "the stand-in services never started"
            time.sleep(0.05)
        urls = json.loads(port_file.read_text())
        assert urls["anthropic_base_url"] != urls["elevenlabs_base_url"]
        body = tmp_path / "body.json"
        body.write_text(json.dumps({"model": "m", "max_tokens": 10, "messages": [
            {"role": "user", "content": "x\n\n" + json.dumps([{"i": 0, "t": "Hi"}])}]}))
        out = subprocess.run(["curl", "-s", "--url", urls["anthropic_base_url"] + "/v1/messages",
                              "-H", "@-", "-H", "anthropic-version: 2023-06-01",
                              "-H", "content-type: application/json", "--data-binary", "@%s" % body],
                             input="x-api-key: %s\n" % ANTHROPIC_KEY, capture_output=True,
                             text=True).stdout
        assert json.loads(json.loads(out)["content"][0]["text"]) == [{"i": 0, "tr": "Sabit çeviri"}]
        mp3 = tmp_path / "a.mp3"
        subprocess.run(["curl", "-s", "--url", urls["elevenlabs_base_url"]
                        + "/v1/text-to-speech/21m00Tcm4TlvDq8ikWAM?output_format=mp3_44100_128",
                        "-H", "@-", "-H", "content-type: application/json",
                        "--data-binary", '{"text": "Merhaba"}', "-o", str(mp3)],
                       input="xi-api-key: %s\n" % services.ELEVEN_KEY, text=True, check=True)
        assert mp3.stat().st_size > 800 and mp3.read_bytes()[:1] not in (b"{", b"[")
        rows = [json.loads(line) for line in record.read_text().splitlines()]
        assert [r["service"] for r in rows] == ["anthropic", "elevenlabs"]
    finally:
        p.send_signal(signal.SIGTERM)
        assert p.wait(timeout=10) == 0
