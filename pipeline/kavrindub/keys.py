"""The services' keys in the user's settings folder, and a check that one
works: the smallest request the pipeline itself would make, through the
same curl client, with the key on curl's standard input."""

import json

from . import files, settings, web
from .messages import answer, die

# The two keys the pipeline reads: its file, and the name shown to the user.
SERVICES = {
    "anthropic": (settings.ANTHROPIC_KEY_FILE, "Claude API"),
    "elevenlabs": (settings.EL_KEY_FILE, "ElevenLabs"),
}

# curl's exit statuses that mean the service was never reached.
_UNREACHED = {
    5: "vekil sunucunun adı çözülemedi",
    6: "sunucunun adı çözülemedi (ağ bağlantısı yok mu?)",
    7: "bağlantı kurulamadı",
    28: "zaman aşımı",
    35: "güvenli bağlantı kurulamadı",
    60: "sunucunun sertifikası doğrulanamadı",
}


def read(service):
    """The saved key, trimmed; None when there is none."""
    path = SERVICES[service][0]
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            key = f.read().strip()
    except OSError:
        return None
    return key or None


def saved():
    return {service: read(service) is not None for service in SERVICES}


def _request(service, key):
    """(url, body, key header, other headers) of the smallest request."""
    if service == "anthropic":
        url = web.base_url("ANTHROPIC_BASE_URL", settings.ANTHROPIC_DEFAULT_BASE) + "/v1/messages"
        body = {"model": settings.CLAUDE_MODEL, "max_tokens": 1,
                "messages": [{"role": "user", "content": "Merhaba"}]}
        return (url, body, "x-api-key: " + key,
                ["anthropic-version: " + settings.ANTHROPIC_VERSION, "content-type: application/json"])
    # One character of speech, the least a key can be charged for.
    url = (web.base_url("ELEVENLABS_BASE_URL", settings.ELEVENLABS_DEFAULT_BASE)
           + "/v1/text-to-speech/%s?output_format=mp3_22050_32" % settings.EL_VOICE["female"])
    body = {"text": "a", "model_id": settings.EL_MODEL}
    return url, body, "xi-api-key: " + key, ["content-type: application/json"]


def _service_error(body):
    """The message of a service's error answer, when it has one."""
    try:
        reply = json.loads(body)
    except ValueError:
        return None
    if not isinstance(reply, dict):
        return None
    for outer in ("error", "detail"):  # the Messages API, the speech API
        err = reply.get(outer)
        if isinstance(err, dict) and isinstance(err.get("message"), str):
            return err["message"]
        if isinstance(err, str):
            return err
    return None


def test(service):
    path, label = SERVICES[service]
    key = read(service)
    if key is None:
        die("%s anahtarı kayıtlı değil: %s" % (label, path))
    url, body, key_header, headers = _request(service, key)
    _, _, limit = web.net_limits()
    reply_file = files.fresh(".reply")
    try:
        status, rc = web.post_json(url, body, key_header, headers, limit,
                                   out_file=reply_file, write_out="%{http_code}")
        try:
            with open(reply_file, "rb") as f:
                reply = f.read(64 * 1024).decode("utf-8", "replace")
        except OSError:
            reply = ""
    finally:
        files.remove(reply_file)
    if rc in _UNREACHED or not status.strip().isdigit() or status.strip() == "000":
        why = _UNREACHED.get(rc, "curl %d durumuyla bitti" % rc)
        die("%s servisine ulaşılamadı: %s (%s)" % (label, why, web.shown(url, key)))
    code = int(status.strip())
    if 200 <= code < 300:
        answer(service=service, ok=True)
        return
    message = _service_error(reply) or reply.strip()[:300] or "yanıt boş"
    die("%s anahtarı çalışmıyor (HTTP %d): %s" % (label, code, web.shown(message, key)))
