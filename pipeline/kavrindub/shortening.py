"""Shorter Turkish lines for lines that do not fit their slots: one small
request to the translation service carrying each line's source text, its
current Turkish text and the length to aim for.  The answer is taken only
when every line asked for comes back shorter, on one line and not empty;
otherwise nothing changes and the user is told why."""

import json

from . import settings, web
from .messages import answer, die
from .srt import cue_text, text_problem
from .translation import ask

# A few lines of a few hundred characters each: a short answer.
MAX_TOKENS = 2000


def shortening_prompt(lines):
    items = [{"i": ln["index"], "kaynak": ln["source"], "tr": ln["tr"], "hedef": ln["target_chars"]}
             for ln in lines]
    return ("Aşağıdaki Türkçe dublaj satırları, seslendirildiklerinde zamanlarına sığmıyor. "
            + "Her satırın \"tr\" metnini aynı anlamı koruyarak, doğal konuşma dilinde, "
            + "en çok \"hedef\" karakter olacak biçimde kısalt; \"kaynak\" özgün konuşmadır. "
            + "Her satır tek satır kalsın. SADECE şu biçimde JSON dizisi döndür: "
            + '[{"i":0,"tr":"..."}]'
            + ". Satır sayısını ve numaralarını KORU."
            + "\n\n"
            + json.dumps(items, ensure_ascii=False))


def _whole(v):
    return isinstance(v, int) and not isinstance(v, bool)


def read_request(path):
    """[{index, source, tr, target_chars}], at least one, each index once."""
    try:
        with open(path, "rb") as f:
            lines = json.loads(f.read(settings.SRT_MAX_BYTES + 1).decode("utf-8"))
    except (OSError, UnicodeDecodeError, ValueError, RecursionError):
        lines = None
    shape = '[{"index", "source", "tr", "target_chars"}] bekleniyor'
    if not isinstance(lines, list) or not lines:
        die("Kısaltılacak satırlar okunamadı (%s): %s" % (shape, path))
    seen = set()
    for n, ln in enumerate(lines, 1):
        ok = (isinstance(ln, dict) and _whole(ln.get("index")) and ln["index"] >= 0
              and isinstance(ln.get("source"), str) and isinstance(ln.get("tr"), str)
              and _whole(ln.get("target_chars")) and ln["target_chars"] > 0)
        if not ok or ln["index"] in seen:
            die("Kısaltılacak satırların %d. öğesi geçersiz (%s): %s" % (n, shape, path))
        seen.add(ln["index"])
        ln["tr"] = cue_text(ln["tr"])
        if not ln["tr"]:
            die("Kısaltılacak satır %d boş." % (ln["index"] + 1))
    return lines


def _numbers(indexes):
    return ", ".join(str(i + 1) for i in sorted(indexes)) or "yok"


def shortened(text, lines, key):
    """The service's reply text checked against the lines asked for:
    {index: shorter text}.  Dies on anything else."""
    a, b = text.find("["), text.rfind("]")
    try:
        arr = json.loads(text[a:b + 1]) if 0 <= a < b else None
    except (ValueError, RecursionError):
        arr = None
    if not isinstance(arr, list):
        die("Kısaltma yanıtı okunamadı (JSON dizisi yok ya da geçersiz): " + web.shown(text, key, 300))
    got = {}
    for el in arr:
        if not (isinstance(el, dict) and _whole(el.get("i")) and isinstance(el.get("tr"), str)) \
                or el["i"] in got:
            die('Kısaltma yanıtında geçersiz öğe ("i" ve "tr" bir kez gerekli): '
                + web.shown(json.dumps(el, ensure_ascii=False), key, 300))
        got[el["i"]] = el["tr"]
    asked = {ln["index"]: ln["tr"] for ln in lines}
    if set(got) != set(asked):
        die("Kısaltma yanıtı istenen satırları tutmuyor (istenen: %s; gelen: %s)."
            % (_numbers(asked), _numbers(got)))
    out = {}
    for i, before in asked.items():
        raw = got[i]
        if len([ln for ln in raw.splitlines() if ln.strip()]) > 1:
            die("Kısaltma yanıtında %d. satır birden çok satır." % (i + 1))
        tr = cue_text(raw)
        if not tr:
            die("Kısaltma yanıtında %d. satır boş." % (i + 1))
        if len(tr) >= len(before):
            die("Kısaltma yanıtında %d. satır kısalmadı (%d → %d karakter)."
                % (i + 1, len(before), len(tr)))
        problem = text_problem(tr)
        if problem:
            die("Kısaltma yanıtında %d. satır %s." % (i + 1, problem))
        out[i] = tr
    return out


def shorten(path):
    lines = read_request(path)
    _, limit, _ = web.net_limits()
    text, key = ask(shortening_prompt(lines), MAX_TOKENS, limit)
    short = shortened(text, lines, key)
    answer(lines=[{"index": ln["index"], "tr": short[ln["index"]]} for ln in lines])
