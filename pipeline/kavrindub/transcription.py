"""Speech to text with whisper-cli, and dropping what is no speech:
music, caption tags, channel promotion and repeated lines."""

import os
import re

from . import files, programs, settings
from .messages import die
from .srt import parse_srt

_JUNK_WORDS = [
    r"\[.*\]", r"\(.*\)", r"[♪♫]+", r"music", r"müzik", r"m[uü]zik",
    r"instrumental", r"applause", r"alk[ıi]ş", r"altyaz[ıi]", r"subtitle",
    r"thanks?\s*for\s*watching", r"izledi[ğg]iniz", r"abone\s*ol",
    r"kanal[ıi]m[ıi]?za", r"beni?\s*takip",
]
_JUNK = re.compile(r"^\W*(" + "|".join(_JUNK_WORDS) + r")\W*$", re.IGNORECASE)


def model_path(model):
    return os.path.join(settings.MODELS_DIR, "ggml-%s.bin" % model)


def bad_model_name(model):
    seps = {"/", os.sep} | ({os.altsep} if os.altsep else set())
    return not model or ".." in model or any(c in model for c in seps)


def transcribe(video, model):
    wav = files.fresh(".wav")
    base = files.fresh("")
    srt = base + ".srt"
    try:
        rc, line = programs.ffmpeg(["-y", "-i", video, "-ar", "16000", "-ac", "1", wav])
        if rc != 0 or not os.path.exists(wav):
            die("ffmpeg ses çıkaramadı: " + line)
        mp = model_path(model)
        if not os.path.exists(mp):
            die("Whisper modeli yok: " + mp)
        _, err, _ = programs.sh([programs.tool("whisper-cli"), "-m", mp, "-f", wav, "-l", "auto",
                                 "--output-srt", "--output-file", base])
        m = re.search(r"auto-detected language:\s*(\w+)", err)
        lang = m.group(1) if m else "?"
        if not os.path.exists(srt):
            die("whisper srt üretemedi: " + err[-400:])
        # whisper can split a multi-byte character at a token boundary
        with open(srt, encoding="utf-8", errors="replace") as f:
            segs = parse_srt(f.read())
        return segs, lang
    finally:
        files.remove(wav, srt)


def clean_segments(segs):
    kept, last = [], None
    for s in segs:
        t = (s.get("text") or "").strip()
        if len(t) <= 1 or _JUNK.match(t):
            continue
        if last is not None and t.lower() == last:
            continue
        kept.append(s)
        last = t.lower()
    return kept
