"""How each reviewed line will sound in the dub: its slot, the length of its
clip as the chosen voice says it, and how much the mix speeds it up to fit.
The clips made here are kept in the voice cache, so the voice run that
follows a review says nothing twice; a line can be heard as the dub will
play it."""

import base64
import json
import os
import shutil
import tempfile

from . import cues, programs, settings, voicecache
from .messages import die
from .speech import fit_clips, slot_of, speak_all, speed_of, spoken_text, wav_ms


def figures(clip_ms, slot_ms, text):
    speed = round(speed_of(clip_ms, slot_ms), 3)
    return {"slot": slot_ms / 1000, "clip": clip_ms / 1000, "speed": speed,
            "fits": speed <= settings.MAX_TEMPO, "chars": len(text)}


NO_FIGURES = {"slot": None, "clip": None, "speed": None, "fits": None, "chars": 0}


def voiced(cue_list):
    """The cues that are voiced (a cue with nothing to say is not), in order."""
    return [c for c in cue_list if spoken_text(c).strip()]


def measure_all(cue_list, male):
    """Adds the figures to every cue in place: each voiced cue's clip is
    made (or found in the cache) with the voice the dub will use."""
    segs = voiced(cue_list)
    work = tempfile.mkdtemp(prefix="kvdub_")
    try:
        raws = speak_all([spoken_text(s) for s in segs], male, work)
        for i, s in enumerate(segs):
            s.update(figures(wav_ms(raws[i]), slot_of(segs, i), spoken_text(s)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for c in cue_list:
        for k, v in NO_FIGURES.items():
            c.setdefault(k, v)


def read_line_request(path, turkish_srt, source_srt):
    """A line to measure or hear: {"index": cue, "texts": [every cue's text
    as it stands in the review]}.  Returns (the cues with those texts, the
    voiced cues, the position of the line among them or None when it has
    nothing to say)."""
    try:
        with open(path, "rb") as f:
            req = json.loads(f.read(settings.SRT_MAX_BYTES + 1).decode("utf-8"))
    except (OSError, UnicodeDecodeError, ValueError, RecursionError):
        req = None
    if not isinstance(req, dict) or not isinstance(req.get("texts"), list):
        die('Ölçülecek satır okunamadı ({"index": sayı, "texts": [metinler]} bekleniyor): ' + path)
    cue_list = cues.read_turkish_srt(turkish_srt, source_srt)
    texts = cues.checked_texts(req["texts"], len(cue_list), turkish_srt, path)
    index = req.get("index")
    if isinstance(index, bool) or not isinstance(index, int) or not 0 <= index < len(cue_list):
        die("Ölçülecek satır numarası geçersiz: %s (1 ile %d arasında olmalı)"
            % (json.dumps(index), len(cue_list)))
    for c, t in zip(cue_list, texts):
        c["tr"] = t
    segs = voiced(cue_list)
    at = next((k for k, s in enumerate(segs) if s is cue_list[index]), None)
    return cue_list, segs, at


def measure_line(segs, at, male):
    if at is None:
        return dict(NO_FIGURES)
    work = tempfile.mkdtemp(prefix="kvdub_")
    try:
        [raw] = speak_all([spoken_text(segs[at])], male, work)
        return figures(wav_ms(raw), slot_of(segs, at), spoken_text(segs[at]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def play_line(segs, at, male):
    """The line as the dub plays it (fitted to its slot), as MP3 in the voice
    cache: (its path, its bytes)."""
    if at is None:
        die("Bu satırda seslendirilecek metin yok.")
    work = tempfile.mkdtemp(prefix="kvdub_")
    try:
        [raw] = speak_all([spoken_text(segs[at])], male, work)
        fitted = os.path.join(work, "s.wav")
        slot = slot_of(segs, at)
        fit_clips([(raw, fitted, slot)])
        if not os.path.exists(fitted):
            die("Satırın sesi süresine sığdırılamadı.")
        mp3 = os.path.join(work, "s.mp3")
        rc, problem = programs.ffmpeg(["-y", "-i", fitted, "-c:a", "libmp3lame", "-b:a", "64k", mp3])
        if rc != 0 or not os.path.exists(mp3):
            die("Satırın sesi hazırlanamadı: %s" % (problem or "")[-300:])
        name = voicecache.key(["played", male, slot], spoken_text(segs[at])) + ".mp3"
        path = voicecache.put(mp3, name)
        with open(mp3, "rb") as f:
            data = f.read()
        voicecache.prune()
        return path, data
    finally:
        shutil.rmtree(work, ignore_errors=True)


def audio_text(data):
    return base64.b64encode(data).decode("ascii")
