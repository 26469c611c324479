"""Turkish speech for every segment, each clip fitted to its slot: the
neural services first (ElevenLabs, edge-tts), the offline engine (say,
espeak-ng) when they cannot serve; all processors at once, conversions
and tempo changes batched into few ffmpeg runs."""

import os
import shutil
import wave

from . import media, programs, settings, voicecache, web
from .files import fresh, remove
from .messages import die, warn
from .supervisor import Stopped, in_order, workers

EL_WARNING = "   ⚠ ElevenLabs kullanılamadı → say'e düşülüyor: "


def wav_ms(path):
    if not os.path.exists(path):
        return 0
    try:  # a plain PCM WAV says its length in its header
        with wave.open(path, "rb") as w:
            return w.getnframes() * 1000 // w.getframerate()
    except (OSError, EOFError, wave.Error, ZeroDivisionError):
        pass  # another kind of file: ask ffprobe
    info, _ = media.probe_json(["-of", "json", "-show_format", path])
    try:
        return int(float(info["format"]["duration"]) * 1000)
    except (KeyError, TypeError, ValueError):
        return 0


def _is_clip(path):
    """Whether `path` already is a clip in the clip format (PCM WAV, SR Hz,
    one channel, 16 bits), as espeak-ng writes them: converting it would
    give the same samples."""
    try:
        with wave.open(path, "rb") as w:
            return (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (settings.SR, 1, 2)
    except (OSError, EOFError, wave.Error):
        return False


def _to_clip(src, out_wav):
    rc, _ = programs.ffmpeg(["-y", "-i", src, "-ar", str(settings.SR), "-ac", "1", out_wav])
    if rc != 0:
        remove(out_wav)
        return False
    return os.path.exists(out_wav)


def _eleven(text, out_wav, male):
    try:
        with open(settings.EL_KEY_FILE, encoding="utf-8", errors="replace") as f:
            key = f.read().strip()
    except OSError:
        return False
    if not key:
        return False
    voice = settings.EL_VOICE["male" if male else "female"]
    url = (web.base_url("ELEVENLABS_BASE_URL", settings.ELEVENLABS_DEFAULT_BASE)
           + "/v1/text-to-speech/%s?output_format=mp3_44100_128" % voice)
    _, _, limit = web.net_limits()
    mp3 = fresh(".mp3")
    try:
        _, rc = web.post_json(url, {"text": text, "model_id": settings.EL_MODEL,
                                    "voice_settings": settings.EL_SETTINGS},
                              "xi-api-key: " + key, ["content-type: application/json"],
                              limit, out_file=mp3)
        if rc == web.CURL_TIMED_OUT:
            warn(EL_WARNING + "%g saniye içinde yanıt gelmedi" % limit)
            return False
        usable = False
        if rc == 0 and os.path.exists(mp3) and os.path.getsize(mp3) > 800:
            with open(mp3, "rb") as f:
                usable = f.read(1) not in (b"{", b"[")
        if not usable:
            head = ""
            if rc == 0 and os.path.exists(mp3):
                with open(mp3, "rb") as f:
                    # enough to cut 200 characters after the key is masked
                    head = f.read(4 * (200 + len(key))).decode("utf-8", errors="ignore")
            if head:
                warn(EL_WARNING + web.shown(head, key, 200))
            return False
        return _to_clip(mp3, out_wav)
    finally:
        remove(mp3)


def _edge(text, out_wav, male):
    prog = programs.find_program("edge-tts", [settings.EDGE_BIN])
    if not prog:
        return False
    _, _, limit = web.net_limits()
    mp3 = fresh(".mp3")
    try:
        # "--text=" keeps a text that starts with a hyphen from being an option
        _, _, rc = programs.sh([prog, "--voice", settings.EDGE_VOICE["male" if male else "female"],
                                "--text=" + text, "--write-media", mp3], limit=limit)
        if rc != 0 or not os.path.exists(mp3) or os.path.getsize(mp3) <= 1500:
            return False
        return _to_clip(mp3, out_wav)
    finally:
        remove(mp3)


def local_voice(text, raw_base):
    """The offline engine's command and raw output file.

    macOS has `say`; elsewhere espeak-ng speaks Turkish.  Both take the
    text after "--" so a leading hyphen is spoken, not parsed.
    """
    if programs.find_program("say"):
        raw = raw_base + ".aiff"
        return ["say", "-v", settings.SAY_VOICE, "-o", raw, "--", text], raw
    if programs.find_program("espeak-ng"):
        raw = raw_base + ".espeak.wav"
        return ["espeak-ng", "-v", settings.ESPEAK_VOICE, "-w", raw, "--", text], raw
    die("Çevrimdışı ses motoru yok: say ya da espeak-ng bulunamadı.")


# The male voice of the offline engine: the female one played at 0.82 of its
# rate (lower), resampled back, and brought back to its length.
_MALE_SHIFT = "asetrate=%d*0.82,aresample=%d,atempo=1.2195" % (settings.SR, settings.SR)
# The conversion to the clip format as a filter, so that it runs in the same
# ffmpeg as the shift, with the same samples as a run of its own.
_CLIP_FORMAT = "aformat=sample_fmts=s16:sample_rates=%d:channel_layouts=mono" % settings.SR


def _identity(engine, male):
    """What makes one engine's clip of a text what it is: the engine, its
    voice and settings.  Two clips with the same identity and text are the
    same clip, whichever run made them."""
    voice = "male" if male else "female"
    if engine == "elevenlabs":
        return [engine, web.base_url("ELEVENLABS_BASE_URL", settings.ELEVENLABS_DEFAULT_BASE),
                settings.EL_MODEL, settings.EL_VOICE[voice], settings.EL_SETTINGS, settings.SR]
    if engine == "edge-tts":
        return [engine, settings.EDGE_VOICE[voice], settings.SR]
    local = settings.SAY_VOICE if engine == "say" else settings.ESPEAK_VOICE
    return [engine, local, _MALE_SHIFT if male else None, _CLIP_FORMAT]


def synthesize(text, out_wav, male, raw_base):
    """Speak `text`.  A neural engine, or a clip said before, leaves the
    clip in `out_wav` (None is returned); the offline engine leaves its own
    file at `raw_base` plus an extension, and what is still to be done to
    make it the clip is returned as (raw file, filter or None, engine name,
    cache key), to be finished by finish_clips."""
    engines = ([("elevenlabs", _eleven)] if os.path.exists(settings.EL_KEY_FILE) else []) \
        + [("edge-tts", _edge)]
    for name, engine in engines:
        k = voicecache.key(_identity(name, male), text)
        if voicecache.fetch(k, out_wav):
            return None
        try:
            if engine(text, out_wav, male):
                voicecache.store(k, out_wav)
                return None
        except (OSError, ValueError):
            pass  # a neural engine that cannot run, times out or answers nonsense falls through
    cmd, raw = local_voice(text, raw_base)
    k = voicecache.key(_identity(cmd[0], male), text)
    if voicecache.fetch(k, out_wav):
        return None
    try:
        _, err, rc = programs.sh(cmd)
    except Stopped:
        remove(raw)
        raise
    if rc != 0 or not os.path.exists(raw):
        remove(raw)
        die("Seslendirme yapılamadı (%s ses dosyası üretmedi): %s"
            % (cmd[0], err.strip()[-300:] or "çıkış durumu %d" % rc))
    native = _is_clip(raw)
    if not male:
        return raw, None if native else _CLIP_FORMAT, cmd[0], k
    return raw, _MALE_SHIFT if native else _CLIP_FORMAT + "," + _MALE_SHIFT, cmd[0], k


def _filter_clips(jobs):
    """Run each (source, filter, destination) of `jobs` through ffmpeg, as
    few programs as possible: one run takes a whole batch, each clip through
    its own chain, the same samples as a run of its own.  Returns the
    problem per job (None when done), in order."""
    if not jobs:
        return []
    args = ["-y"]
    for src, _, _ in jobs:
        args += ["-i", src]
    args += ["-filter_complex", ";".join("[%d:a]%s[c%d]" % (k, chain, k)
                                         for k, (_, chain, _) in enumerate(jobs))]
    for k, (_, _, dst) in enumerate(jobs):
        args += ["-map", "[c%d]" % k, dst]
    rc, line = programs.ffmpeg(args)
    if rc == 0:
        return [None] * len(jobs)
    if len(jobs) == 1:
        remove(jobs[0][2])
        return [line]
    # which clip failed, and the others done after all
    return [_filter_clips([job])[0] for job in jobs]


def finish_clips(jobs):
    """(raw file, filter or None, engine name, cache key, clip) → the clip,
    in the clip format, kept in the cache; dies on the first (in order)
    that cannot be made."""
    moves = [(raw, dst) for raw, chain, _, _, dst in jobs if chain is None]
    for raw, dst in moves:
        shutil.move(raw, dst)
    runs = [job for job in jobs if job[1] is not None]
    try:
        problems = _filter_clips([(raw, chain, dst) for raw, chain, _, _, dst in runs])
    finally:
        remove(*[raw for raw, _, _, _, _ in runs])
    for (_, _, engine, _, _), problem in zip(runs, problems):
        if problem is not None:
            die("Seslendirme yapılamadı (%s ses dosyası üretmedi): %s" % (engine, problem[-300:]))
    for _, _, _, k, dst in jobs:
        voicecache.store(k, dst)


def slot_of(segs, i):
    s = segs[i]
    if i + 1 < len(segs):
        slot = segs[i + 1]["start"] - s["start"]
    else:
        slot = s["end"] + 4000 - s["start"]
    return max(0, slot)


def speed_of(clip_ms, slot_ms):
    """How many times faster than spoken a clip must play to fill just its
    slot; 1.0 when it fits as it is, or when the slot is too short to fit
    anything into (the clip then plays unchanged).  The clip is played at
    this speed up to MAX_TEMPO."""
    if slot_ms > 200 and clip_ms > slot_ms:
        return clip_ms / slot_ms
    return 1.0


def tempo_text(clip_ms, slot_ms):
    """The speed the mix plays a clip at, as ffmpeg is given it."""
    return "%.3f" % min(speed_of(clip_ms, slot_ms), settings.MAX_TEMPO)


def fit_clips(jobs):
    """Each (source, destination, slot) of `jobs`: the clip sped up (at most
    MAX_TEMPO times) to fit its slot, else moved as it is; the tempo changes in
    one ffmpeg run.  Returns the placed lengths in order (0: not placed)."""
    haves = [wav_ms(src) for src, _, _ in jobs]
    faster = [(k, "atempo=" + tempo_text(have, slot))
              for k, ((_, _, slot), have) in enumerate(zip(jobs, haves)) if speed_of(have, slot) > 1.0]
    problems = dict(zip((k for k, _ in faster),
                        _filter_clips([(jobs[k][0], chain, jobs[k][1]) for k, chain in faster])))
    placed = []
    for k, ((src, dst, slot), have) in enumerate(zip(jobs, haves)):
        if k not in problems:
            shutil.move(src, dst)
            placed.append(have)
        else:
            placed.append(0 if problems[k] else min(wav_ms(dst), slot + 120))
    return placed


def _batches(items):
    size = max(1, min(settings.CLIP_BATCH, -(-len(items) // workers())))
    return [items[i:i + size] for i in range(0, len(items), size)]


def speak_all(texts, male, work):
    """Every text voiced into the folder `work` ("r{i}.wav"), all processors
    at once, lines said before taken from the cache; the clips in order."""
    raws = [os.path.join(work, "r%d.wav" % i) for i in range(len(texts))]

    def speak(i):
        return synthesize(texts[i], raws[i], male, os.path.join(work, "e%d" % i))

    pending = in_order(speak, range(len(texts)))
    in_order(finish_clips, _batches([p + (raws[i],) for i, p in enumerate(pending) if p]))
    for i, raw in enumerate(raws):
        if not os.path.exists(raw):
            die("Segment %d seslendirilemedi (ses klibi yok)." % (i + 1))
    voicecache.prune()
    return raws


def spoken_text(seg):
    return seg.get("tr") or seg["text"]


def voice_segments(segs, male, work):
    """Voice and fit every segment into the dubbing folder, all processors
    at once; the placed list (start, fitted clip, placed length) in order."""
    raws = speak_all([spoken_text(s) for s in segs], male, work)
    fitted = [os.path.join(work, "s%d.wav" % i) for i in range(len(segs))]
    jobs = [(raws[i], fitted[i], slot_of(segs, i)) for i in range(len(segs))]
    placed = [ms for batch in in_order(fit_clips, _batches(jobs)) for ms in batch]
    for i, path in enumerate(fitted):
        if not os.path.exists(path):
            die("Segment %d ses klibi süresine sığdırılamadı." % (i + 1))
    return [(s["start"], path, ms) for s, path, ms in zip(segs, fitted, placed)]
