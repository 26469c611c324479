"""Translating the segments to Turkish in one request to the language
model service; each reply text becomes a cue text as edited texts do."""

import json
import os

from . import settings, web
from .messages import die
from .srt import cue_text, text_problem


def translation_prompt(segs, src_lang):
    items = [{"i": i, "t": s["text"]} for i, s in enumerate(segs)]
    return ("Aşağıda bir videonun %s dilindeki altyazı segmentleri var (JSON). " % src_lang
            + "Her segmenti DOĞAL, akıcı Türkçeye çevir. Altyazı zamanlamasına sığması için "
            + "kısa ve konuşma dilinde tut. SADECE şu biçimde JSON dizisi döndür: "
            + '[{"i":0,"tr":"..."}]'
            + ". Segment sayısını ve sırasını KORU."
            + "\n\n"
            + json.dumps(items, ensure_ascii=False))


def _whole(v):
    # "i" may come as a number or a numeric string; 2.5 or true is no index
    if isinstance(v, bool) or (isinstance(v, float) and not v.is_integer()):
        raise ValueError(v)
    return int(v)


def _key():
    path = settings.ANTHROPIC_KEY_FILE
    if not os.path.exists(path):
        die("API anahtarı yok: %s (tek satır olarak koy)" % path)
    with open(path, encoding="utf-8", errors="replace") as f:
        key = f.read().strip()
    if not key:
        die("API anahtarı dosyası boş.")
    return key


def reply_text(body, key):
    """The text of the service's reply: its text parts joined."""
    try:
        reply = json.loads(body)
    except ValueError:
        reply = None
    if not isinstance(reply, dict):
        die("Claude API yanıtı okunamadı: " + web.shown(body, key, 300))
    if "error" in reply:
        err = reply["error"]
        msg = err.get("message") if isinstance(err, dict) else None
        die("Claude API hatası: " + web.shown(str(msg), key))
    content = reply.get("content") or []
    return "".join(c["text"] for c in content
                   if isinstance(c, dict) and isinstance(c.get("text"), str))


def ask(prompt, max_tokens, limit):
    """One request to the service with `prompt`: (the reply's text, the key)."""
    key = _key()
    req = {"model": settings.CLAUDE_MODEL, "max_tokens": max_tokens,
           "messages": [{"role": "user", "content": prompt}]}
    url = web.base_url("ANTHROPIC_BASE_URL", settings.ANTHROPIC_DEFAULT_BASE) + "/v1/messages"
    body, rc = web.post_json(url, req, "x-api-key: " + key,
                             ["anthropic-version: " + settings.ANTHROPIC_VERSION,
                              "content-type: application/json"], limit)
    if rc == web.CURL_TIMED_OUT:
        die("Çeviri servisi (Claude API) %g saniye içinde yanıt vermedi." % limit)
    return reply_text(body, key), key


def _reply_texts(text, key):
    """The translated items of the service's reply text, by segment index."""
    a, b = text.find("["), text.rfind("]")
    if a < 0 or b < a:
        die("Çeviri JSON bulunamadı: " + web.shown(text, key, 300))
    stretch = text[a:b + 1]
    try:
        arr = json.loads(stretch)
    except (ValueError, RecursionError):
        arr = None
    if not isinstance(arr, list):
        die("Çeviri JSON dizisi okunamadı: " + web.shown(stretch, key, 300))
    by_index = {}
    for el in arr:
        try:
            if not isinstance(el["tr"], str):
                raise ValueError
            by_index[_whole(el["i"])] = el["tr"]
        except (KeyError, TypeError, ValueError, OverflowError):
            die('Çeviri yanıtında geçersiz öğe ("i" ve "tr" gerekli): '
                + web.shown(json.dumps(el, ensure_ascii=False), key, 300))
    return by_index


def translate(segs, src_lang):
    _, limit, _ = web.net_limits()
    by_index = _reply_texts(*ask(translation_prompt(segs, src_lang), 8000, limit))
    for k, s in enumerate(segs):
        tr = cue_text(by_index.get(k, s["text"]))
        problem = text_problem(tr)
        if problem:
            die("Çevirinin %d. segmenti %s." % (k + 1, problem))
        s["tr"] = tr
    return segs
