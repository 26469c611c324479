"""Trying a saved key on its service: one small request through real curl
against the local service stand-ins, the key on curl's standard input and
never on a command line or in an answer."""

import os
import socket
import subprocess

import pytest

from dubtest import SHELL_PATH, Result, command, services

KEYS = {"anthropic": services.ANTHROPIC_KEY, "elevenlabs": services.ELEVEN_KEY}


class KeyHome:
    def __init__(self, root, svc):
        self.kv = root / "home" / ".kavrinvideo"
        self.kv.mkdir(parents=True)
        self.env = {"PATH": SHELL_PATH, "HOME": str(root / "home"), "TMPDIR": str(root),
                    "ANTHROPIC_BASE_URL": svc.anthropic_base_url,
                    "ELEVENLABS_BASE_URL": svc.elevenlabs_base_url}

    def save(self, service, text):
        (self.kv / ("%s_key" % service)).write_text(text)

    def run(self, *args, env=None):
        p = subprocess.run(command(*args), env=dict(self.env, **(env or {})),
                           capture_output=True, text=True, timeout=120)
        return Result(p.returncode, p.stdout, p.stderr)


@pytest.fixture
def user(tmp_path, svc):
    return KeyHome(tmp_path, svc)


def processes_holding(needle):
    """(command lines holding `needle`, environments holding it) of every process."""
    lines, envs = [], []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        for name, found in (("cmdline", lines), ("environ", envs)):
            try:
                with open("/proc/%s/%s" % (pid, name), "rb") as f:
                    if needle.encode() in f.read():
                        found.append(pid)
            except OSError:
                pass  # gone, or not ours to read
    return lines, envs


@pytest.mark.parametrize("service", sorted(KEYS))
def test_a_working_key(user, svc, service):
    key = KEYS[service]
    user.save(service, "\n  %s \n" % key)
    seen = {}

    def answer(req):
        # curl is waiting for this answer: it is running now
        seen["with key"] = processes_holding(key)
        seen["curl"] = processes_holding(req.path)[0]
        return svc.default_speech(req) if service == "elevenlabs" else svc.text_reply("Merhaba")

    if service == "anthropic":
        svc.messages_reply = answer
    else:
        svc.tts_reply = answer
    r = user.run("--test-key", service)
    assert r.rc == 0, r.err
    assert r.result == {"service": service, "ok": True}
    [req] = svc.requests
    body = req.json()
    if service == "anthropic":
        assert (req.path, req.headers["x-api-key"]) == ("/v1/messages", key)
        assert req.headers["anthropic-version"] == "2023-06-01"
        assert body["model"] == "claude-sonnet-5" and body["max_tokens"] == 1
    else:
        assert req.path == "/v1/text-to-speech/21m00Tcm4TlvDq8ikWAM"
        assert req.headers["xi-api-key"] == key and len(body["text"]) == 1
    assert seen["curl"], "the scan saw the request's curl"
    assert seen["with key"] == ([], []), "a key on a command line or in an environment"
    assert key not in r.out + r.err


def echo_key(req):
    return 401, services.anthropic_error("authentication_error",
                                         "invalid x-api-key: " + req.headers.get("x-api-key", ""))


def closed_port_url():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d" % s.getsockname()[1]


# service, saved key text (None: no file), the service's answer, extra env, fragments of the failure
FAILURES = {
    "a wrong translation key": ("anthropic", "sk-ant-wrong", None, {},
                                ["Claude API anahtarı çalışmıyor (HTTP 401): invalid x-api-key"]),
    "a wrong speech key": ("elevenlabs", "el-wrong", None, {},
                           ["ElevenLabs anahtarı çalışmıyor (HTTP 401): Invalid API key"]),
    "an error that repeats the key": ("anthropic", services.ANTHROPIC_KEY, echo_key, {},
                                      ["(HTTP 401): invalid x-api-key: ***"]),
    "an answer that is no JSON": ("anthropic", services.ANTHROPIC_KEY,
                                  (502, b"<html>Bad Gateway</html>"), {},
                                  ["(HTTP 502): <html>Bad Gateway</html>"]),
    "no key file": ("elevenlabs", None, None, {}, ["ElevenLabs anahtarı kayıtlı değil", "elevenlabs_key"]),
    "an empty key file": ("anthropic", " \n", None, {}, ["Claude API anahtarı kayıtlı değil"]),
    "the service unreachable": ("anthropic", services.ANTHROPIC_KEY, None,
                                {"ANTHROPIC_BASE_URL": closed_port_url()},
                                ["Claude API servisine ulaşılamadı: bağlantı kurulamadı"]),
}


@pytest.mark.parametrize("case", FAILURES)
def test_a_key_that_does_not_work(user, svc, case):
    service, key, reply, env, fragments = FAILURES[case]
    if key is not None:
        user.save(service, key)
    if service == "anthropic":
        svc.messages_reply = reply
    else:
        svc.tts_reply = reply
    r = user.run("--test-key", service, env=env)
    assert r.rc == 1 and r.result is None and r.err.startswith("HATA: "), r.err
    for f in fragments:
        assert f in r.err, r.err
    if key and key.strip():
        assert key not in r.out + r.err


def test_status_tells_which_keys_are_saved_and_never_a_key(user):
    user.save("anthropic", services.ANTHROPIC_KEY)
    user.save("elevenlabs", "\n")
    r = user.run("--model-status")
    assert r.rc == 0, r.err
    assert r.result["keys"] == {"anthropic": True, "elevenlabs": False}
    assert services.ANTHROPIC_KEY not in r.out
