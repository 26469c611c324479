"""The Turkish subtitle file beside the video as the user's own file: it
may have been edited by hand or replaced by anything, so it is read
strictly, within bounds, and a block that cannot be read stops the run
instead of being skipped unseen.  The edited texts the application hands
over replace its cue texts."""

import json
import os

from . import settings, srt
from .messages import die


def _read_bytes(path, what):
    try:
        with open(path, "rb") as f:
            raw = f.read(settings.SRT_MAX_BYTES + 1)
    except FileNotFoundError:
        die("%s yok: %s" % (what, path))
    except OSError as e:
        die("%s okunamadı: %s (%s)" % (what, path, e.strerror or e))
    if len(raw) > settings.SRT_MAX_BYTES:
        die("%s çok büyük (en çok %d MiB): %s" % (what, settings.SRT_MAX_BYTES >> 20, path))
    return raw


def _text(raw, path):
    if b"\0" in raw:
        die("Türkçe altyazı metin dosyası değil (NUL baytı içeriyor): " + path)
    try:
        return raw.decode("utf-8-sig")  # some editors put a byte order mark in front
    except UnicodeDecodeError:
        die("Türkçe altyazı UTF-8 değil: " + path)


def _cues(text, path):
    cues = []
    for n, lines in enumerate(srt.blocks(text), 1):
        if n > settings.SRT_MAX_CUES:
            die("Türkçe altyazıda çok fazla blok var (en çok %d): %s" % (settings.SRT_MAX_CUES, path))
        if any(len(line) > settings.SRT_MAX_LINE for line in lines):
            die("Türkçe altyazının %d. bloğunda çok uzun bir satır var (en çok %d karakter): %s"
                % (n, settings.SRT_MAX_LINE, path))
        c = srt.cue(lines, srt.timing_line(lines))
        if c is None:
            die("Türkçe altyazının %d. bloğunda geçerli zamanlama yok (SS:DD:ss,mmm --> SS:DD:ss,mmm): %s"
                % (n, path))
        if len(c["text"]) > settings.SRT_MAX_LINE:
            die("Türkçe altyazının %d. bloğunun metni çok uzun (en çok %d karakter): %s"
                % (n, settings.SRT_MAX_LINE, path))
        if c["end"] < c["start"]:
            die("Türkçe altyazının %d. bloğu başlamadan bitiyor: %s" % (n, path))
        if cues and c["start"] < cues[-1]["start"]:
            die("Türkçe altyazının %d. bloğu bir öncekinden önce başlıyor: %s" % (n, path))
        cues.append(c)
    if not cues:
        die("Türkçe altyazıda hiç segment yok: " + path)
    return cues


def _source_texts(path):
    """The source-language texts by timing, from the source SRT beside the
    video; a missing, unreadable or outsized one gives none (they only
    stand in for emptied Turkish cues)."""
    try:
        if os.path.getsize(path) > settings.SRT_MAX_BYTES:
            return {}
        with open(path, encoding="utf-8", errors="replace") as f:
            return {(c["start"], c["end"]): c["text"] for c in srt.parse_srt(f.read())}
    except OSError:
        return {}


def read_turkish_srt(path, source_srt):
    """Every cue of the Turkish SRT, its text as `tr` and, for an emptied
    cue to fall back on, the source text of the cue with the same timing
    in `source_srt` as `text`.  A review shows exactly these cues, and the
    edited texts come back one per cue."""
    cues = _cues(_text(_read_bytes(path, "Türkçe altyazı"), path), path)
    source = _source_texts(source_srt)
    return [{"start": c["start"], "end": c["end"], "tr": c["text"],
             "text": source.get((c["start"], c["end"]), "")} for c in cues]


def read_texts(path, count, srt_path):
    """The edited texts in `path` (a JSON array of strings, one per cue of
    the Turkish SRT at `srt_path`), each cleaned as every cue text is."""
    raw = _read_bytes(path, "Düzenlenen metinler")
    try:
        texts = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        texts = None
    return checked_texts(texts, count, srt_path, path)


def checked_texts(texts, count, srt_path, path):
    """The edited texts (read from `path`) each cleaned as every cue text
    is, once they are known to be one string per cue of `srt_path`."""
    if not isinstance(texts, list):
        die("Düzenlenen metinler bir JSON metin dizisi değil: " + path)
    for n, t in enumerate(texts, 1):
        if not isinstance(t, str):
            die("Düzenlenen metinlerin %d. öğesi metin değil: %s" % (n, path))
    if len(texts) != count:
        die("Düzenlenen metin sayısı (%d) Türkçe altyazıdaki segment sayısını (%d) tutmuyor: %s"
            % (len(texts), count, srt_path))
    cleaned = [srt.cue_text(t) for t in texts]
    for n, t in enumerate(cleaned, 1):
        problem = srt.text_problem(t)
        if problem:
            die("Düzenlenen metinlerin %d. öğesi %s: %s" % (n, problem, path))
    return cleaned
