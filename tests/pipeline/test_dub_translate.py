"""The translation request: real curl against the local Messages API stand-in."""

import socket
import tempfile
import time

import pytest

from dubtest import RUN_PATH, ANTHROPIC_KEY, services


@pytest.fixture
def tr(pipe, svc, tmp_path, monkeypatch):
    key = tmp_path / "anthropic_key"
    key.write_text("  " + ANTHROPIC_KEY + "\n")
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    monkeypatch.setattr(pipe.settings, "ANTHROPIC_KEY_FILE", str(key))
    monkeypatch.setenv("ANTHROPIC_BASE_URL", svc.anthropic_base_url + "/")
    monkeypatch.setattr(tempfile, "tempdir", str(tmp))
    monkeypatch.setenv("PATH", RUN_PATH)  # the shell's PATH: python3 there has Pillow
    return key, tmp


def segs_of(*texts):
    return [{"start": i * 1000, "end": i * 1000 + 800, "text": t} for i, t in enumerate(texts)]


def test_request_prompt_headers_and_body(pipe, svc, tr):
    segs = segs_of("Hello, world", 'Çok "güzel"')
    out = pipe.translation.translate(segs, "en")
    assert out is segs and [s["tr"] for s in segs] == services.TURKISH[:2]

    [req] = svc.requests
    assert (req.service, req.method, req.path) == ("anthropic", "POST", "/v1/messages")
    assert req.headers["x-api-key"] == ANTHROPIC_KEY
    assert req.headers["anthropic-version"] == "2023-06-01"
    assert req.headers["content-type"] == "application/json"
    prompt = (
        "Aşağıda bir videonun en dilindeki altyazı segmentleri var (JSON). "
        "Her segmenti DOĞAL, akıcı Türkçeye çevir. Altyazı zamanlamasına sığması için "
        "kısa ve konuşma dilinde tut. SADECE şu biçimde JSON dizisi döndür: "
        '[{"i":0,"tr":"..."}]. Segment sayısını ve sırasını KORU.\n\n'
        '[{"i": 0, "t": "Hello, world"}, {"i": 1, "t": "Çok \\"güzel\\""}]')
    body = req.json()
    assert list(body) == ["model", "max_tokens", "messages"]
    assert body == {"model": "claude-sonnet-5", "max_tokens": 8000,
                    "messages": [{"role": "user", "content": prompt}]}
    assert "Aşağıda".encode() in req.body and b"\\u" not in req.body
    assert list(tr[1].iterdir()) == []  # the request body file is gone


def test_unknown_language_is_named_as_question_mark(pipe, svc, tr):
    pipe.translation.translate(segs_of("Hi there"), "?")
    assert svc.requests[0].json()["messages"][0]["content"].startswith(
        "Aşağıda bir videonun ? dilindeki altyazı segmentleri var (JSON). Her")


def content(*texts):
    return 200, services.json_bytes({"content": [{"type": "text", "text": t} for t in texts]})


@pytest.mark.parametrize("reply, expected", [
    (services.StandIns.text_reply('Here you go:\n[{"i":0,"tr":"A"},\n {"i":1,"tr":"B"}]\nEnjoy.'),
     ["A", "B"]),
    (services.StandIns.text_reply('```json\n[{"i": 0, "tr": "A"}, {"i": 1, "tr": "B"}]\n```'),
     ["A", "B"]),
    (services.StandIns.text_reply('[{"i":1,"tr":"B"}]'), ["first", "B"]),
    (services.StandIns.text_reply('[{"i":"0","tr":"A"},{"i":"1","tr":"B"}]'), ["A", "B"]),
    (services.StandIns.text_reply('[{"i":0,"tr":"A"},{"i":0,"tr":"A2"},{"i":7,"tr":"Z"}]'),
     ["A2", "second"]),
    (services.StandIns.text_reply('[{"i":0,"tr":""}]'), ["", "second"]),
    (content('[{"i":0,', '"tr":"A"}]'), ["A", "second"]),  # text members joined
    (services.StandIns.text_reply('[{"i":1.0,"tr":"B"}]'), ["first", "B"]),
    # each text becomes one cue's line, as edited texts do
    (services.StandIns.text_reply('[{"i":0,"tr":"Bir\\n\\n İki\\u2028üç"},{"i":1,"tr":" \\u0007dört\\r\\n"}]'),
     ["Bir  İki üç", "dört"]),
])
def test_reply_forms(pipe, svc, tr, reply, expected):
    svc.messages_reply = reply
    segs = pipe.translation.translate(segs_of("first", "second"), "en")
    assert [s["tr"] for s in segs] == expected


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


LONG = "x" * 1000


@pytest.mark.parametrize("reply, message", [
    ((502, b"<html>Bad gateway</html>"), "Claude API yanıtı okunamadı: <html>Bad gateway</html>"),
    ((200, b""), "Claude API yanıtı okunamadı: "),
    ((200, LONG.encode()), "Claude API yanıtı okunamadı: " + "x" * 300),
    ((200, b"[1, 2]"), "Claude API yanıtı okunamadı: [1, 2]"),
    ((529, services.anthropic_error("overloaded_error", "Overloaded")), "Claude API hatası: Overloaded"),
    ((400, b'{"error": {"type": "x"}}'), "Claude API hatası: None"),
    (services.StandIns.text_reply("Sorry, I cannot help."), "Çeviri JSON bulunamadı: Sorry, I cannot help."),
    (services.StandIns.text_reply("] nothing ["), "Çeviri JSON bulunamadı: ] nothing ["),
    (services.StandIns.text_reply(LONG), "Çeviri JSON bulunamadı: " + "x" * 300),
    (services.StandIns.text_reply('See [1]: [{"i":0,"tr":"A"}]'),
     'Çeviri JSON dizisi okunamadı: [1]: [{"i":0,"tr":"A"}]'),
    # cut off at the token limit
    (services.StandIns.text_reply('[{"i":0,"tr":"A"'), 'Çeviri JSON bulunamadı: [{"i":0,"tr":"A"'),
    (services.StandIns.text_reply('[{"i":0,"tr":"[A]"},{"i":1,"tr":"B'),
     'Çeviri JSON dizisi okunamadı: [{"i":0,"tr":"[A]'),
    (services.StandIns.text_reply('[{"i":0}]'),
     'Çeviri yanıtında geçersiz öğe ("i" ve "tr" gerekli): {"i": 0}'),
    (services.StandIns.text_reply('[{"tr":"A"}]'),
     'Çeviri yanıtında geçersiz öğe ("i" ve "tr" gerekli): {"tr": "A"}'),
    (services.StandIns.text_reply('[{"i":"one","tr":"A"}]'),
     'Çeviri yanıtında geçersiz öğe ("i" ve "tr" gerekli): {"i": "one", "tr": "A"}'),
    (services.StandIns.text_reply('["A"]'),
     'Çeviri yanıtında geçersiz öğe ("i" ve "tr" gerekli): "A"'),
    (services.StandIns.text_reply('[{"i":0,"tr":"A"},{"i":1,"tr":"B\\ud800"}]'),
     "Çevirinin 2. segmenti UTF-8 olarak yazılamayan bir karakter içeriyor (U+D800)."),
    (services.StandIns.text_reply('[{"i":0,"tr":"%s"}]' % ("x" * 2001)),
     "Çevirinin 1. segmenti çok uzun (2001 karakter; en çok 2000)."),
])
def test_reply_failures(pipe, svc, tr, capsys, reply, message):
    svc.messages_reply = reply
    with pytest.raises(SystemExit) as e:
        pipe.translation.translate(segs_of("first", "second"), "en")
    assert e.value.code == 1
    assert capsys.readouterr().err == "HATA: " + message + "\n"
    assert list(tr[1].iterdir()) == []


def test_rejected_key_reports_the_service_message(pipe, svc, tr, capsys):
    tr[0].write_text("sk-wrong-key\n")
    with pytest.raises(SystemExit):
        pipe.translation.translate(segs_of("first"), "en")
    assert capsys.readouterr().err == "HATA: Claude API hatası: invalid x-api-key\n"


def test_key_echoed_by_the_service_is_not_shown(pipe, svc, tr, capsys):
    svc.messages_reply = lambda req: (401, services.anthropic_error(
        "authentication_error", "bad key " + req.headers["x-api-key"]))
    with pytest.raises(SystemExit):
        pipe.translation.translate(segs_of("first"), "en")
    err = capsys.readouterr().err
    assert err == "HATA: Claude API hatası: bad key ***\n"


def test_unreachable_service_reads_as_empty_reply(pipe, svc, tr, capsys, monkeypatch):
    monkeypatch.setenv("ANTHROPIC_BASE_URL", "http://127.0.0.1:%d" % closed_port())
    with pytest.raises(SystemExit):
        pipe.translation.translate(segs_of("first"), "en")
    assert capsys.readouterr().err == "HATA: Claude API yanıtı okunamadı: \n"


@pytest.mark.parametrize("content, message", [
    (None, "API anahtarı yok: {path} (tek satır olarak koy)"),
    (" \n\t\n", "API anahtarı dosyası boş."),
])
def test_key_file_problems(pipe, svc, tr, capsys, content, message):
    key = tr[0]
    if content is None:
        key.unlink()
    else:
        key.write_text(content)
    with pytest.raises(SystemExit) as e:
        pipe.translation.translate(segs_of("first"), "en")
    assert e.value.code == 1
    assert capsys.readouterr().err == "HATA: " + message.format(path=key) + "\n"
    assert svc.requests == []


def test_default_base_address_is_the_public_https_one(pipe, monkeypatch):
    monkeypatch.delenv("ANTHROPIC_BASE_URL", raising=False)
    monkeypatch.delenv("ELEVENLABS_BASE_URL", raising=False)
    assert pipe.web.base_url("ANTHROPIC_BASE_URL", pipe.settings.ANTHROPIC_DEFAULT_BASE) == "https://api.anthropic.com"
    assert pipe.web.base_url("ELEVENLABS_BASE_URL", pipe.settings.ELEVENLABS_DEFAULT_BASE) == "https://api.elevenlabs.io"


def test_a_service_that_never_answers_ends_within_the_limit(pipe, tr, capsys, monkeypatch):
    monkeypatch.setenv("KAVRINVIDEO_NET_TIME_LIMIT", "1.5")
    with services.Silent() as silent:
        monkeypatch.setenv("ANTHROPIC_BASE_URL", silent.base_url)
        started = time.monotonic()
        with pytest.raises(SystemExit):
            pipe.translation.translate(segs_of("first"), "en")
        took = time.monotonic() - started
        assert silent.accepted == 1
    assert capsys.readouterr().err == "HATA: Çeviri servisi (Claude API) 1.5 saniye içinde yanıt vermedi.\n"
    assert 1.5 <= took < 60  # not the fixed five minutes
    assert list(tr[1].iterdir()) == []


def test_requests_carry_the_fixed_time_limits(pipe, svc, tr, monkeypatch):
    monkeypatch.delenv("KAVRINVIDEO_NET_TIME_LIMIT", raising=False)
    seen = []
    real_sh = pipe.programs.sh
    monkeypatch.setattr(pipe.programs, "sh", lambda args, **kw: (seen.append(args), real_sh(args, **kw))[1])
    pipe.translation.translate(segs_of("first"), "en")
    [curl] = seen
    assert curl[curl.index("--connect-timeout"):curl.index("--connect-timeout") + 4] == [
        "--connect-timeout", "15", "--max-time", "300"]
    assert pipe.web.net_limits() == (15, 300, 30)


@pytest.mark.parametrize("reply, message", [
    (lambda key: (200, ("x" * 295 + key + " tail").encode()), "Claude API yanıtı okunamadı: "),
    (lambda key: services.StandIns.text_reply("y" * 290 + key), "Çeviri JSON bulunamadı: "),
])
def test_key_across_the_cut_never_shows(pipe, svc, tr, capsys, reply, message):
    svc.messages_reply = lambda req: reply(req.headers["x-api-key"])
    with pytest.raises(SystemExit):
        pipe.translation.translate(segs_of("first"), "en")
    err = capsys.readouterr().err
    assert err.startswith("HATA: " + message) and "***" in err
    assert ANTHROPIC_KEY[:4] not in err  # not even the key's first characters
