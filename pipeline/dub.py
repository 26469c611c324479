#!/usr/bin/env python3
"""KavrinVideo dubbing pipeline.

Transcribes a video with whisper-cli, drops music and junk segments,
translates the segments to Turkish in one language-model request, then
either voices them and mixes the voices over the ducked original sound,
or makes a copy with large Turkish captions.  Progress goes to standard
output one line at a time; every failure ends through `die`.

Results are written under hidden names beside the video and renamed into
place only once they have been checked, so a run that fails or is stopped
(SIGINT, SIGTERM) leaves earlier results as they were.
"""

import argparse
import json
import os
import re
import secrets
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import wave
from concurrent.futures import ThreadPoolExecutor

# ---------------------------------------------------------------- settings

KV_DIR = os.path.expanduser("~/.kavrinvideo")
MODELS_DIR = os.path.join(KV_DIR, "models")
ANTHROPIC_KEY_FILE = os.path.join(KV_DIR, "anthropic_key")
EL_KEY_FILE = os.path.join(KV_DIR, "elevenlabs_key")

CLAUDE_MODEL = "claude-sonnet-5"
ANTHROPIC_VERSION = "2023-06-01"
ANTHROPIC_DEFAULT_BASE = "https://api.anthropic.com"
ELEVENLABS_DEFAULT_BASE = "https://api.elevenlabs.io"

SR = 22050
EL_MODEL = "eleven_multilingual_v2"
EL_VOICE = {"female": "21m00Tcm4TlvDq8ikWAM", "male": "pNInz6obpgDQGcFmaJgB"}
EL_SETTINGS = {"stability": 0.45, "similarity_boost": 0.8, "style": 0.15,
               "use_speaker_boost": True}
EDGE_BIN = os.path.expanduser("~/Applications/Folimo/.venv/bin/edge-tts")
EDGE_VOICE = {"female": "tr-TR-EmelNeural", "male": "tr-TR-AhmetNeural"}
SAY_VOICE = "Yelda"
ESPEAK_VOICE = "tr"
PIL_PY = os.path.expanduser("~/Applications/Folimo/.venv/bin/python")

VOICES = ("female", "male", "both", "altyazi")

# Network time limits in seconds.  One translation request carries a whole
# video's segments and may take minutes to write; one clip of speech comes
# back in seconds.
CONNECT_LIMIT = 15
TRANSLATION_LIMIT = 300
SPEECH_LIMIT = 30
CURL_TIMED_OUT = 28

# Up to this many clips are mixed in one run with one input each; a longer
# video's clips are first laid into a few voice tracks, which keeps the mix
# far below the open-files limit.
MIX_INPUTS = 64

# Segments voiced at once; None: one per processor this process may use.
VOICE_WORKERS = None

# Pictures that MP4 players play as they are (codec → pixel formats);
# anything else is encoded to H.264.
_PLAYABLE_PICTURE = {"h264": ("yuv420p", "yuvj420p"),
                     "hevc": ("yuv420p", "yuvj420p", "yuv420p10le")}
# Subtitle tracks that can become MP4 text tracks; bitmap ones cannot.
_TEXT_SUBTITLES = ("mov_text", "subrip", "srt", "ass", "ssa", "webvtt", "text")

# ------------------------------------------------------------ small helpers


class _Held(threading.local):
    """Warnings and failures of work done on a helper thread, held back so
    that they come out in the order of the work, not of its finishing."""
    lines = None


_HELD = _Held()


class Failure(Exception):
    """A `die` on a helper thread, carried to the main thread."""


def die(msg):
    if _HELD.lines is not None:
        raise Failure(str(msg))
    print("HATA: " + str(msg), file=sys.stderr, flush=True)
    sys.exit(1)


def progress(line):
    print(line, flush=True)


def warn(line):
    if _HELD.lines is not None:
        _HELD.lines.append(line)
        return
    print(line, file=sys.stderr, flush=True)


class ToolStartError(OSError):
    """An outside program could not be started at all."""


class ProgramTimedOut(OSError):
    """An outside program ran past its time limit and was ended."""


class Stopped(BaseException):
    """The run was asked to stop (SIGINT, SIGTERM)."""


class _Children:
    """The outside programs running for this process, so that a stop ends
    them too instead of leaving them to write on."""

    def __init__(self):
        self.live = set()
        self.halted = False
        self.by_signal = False

    def halt(self):
        # Runs inside the signal handler too: no locks, a snapshot under the GIL.
        self.halted = True
        for p in list(self.live):
            try:
                p.kill()
            except OSError:
                pass  # it has ended meanwhile

    def resume(self):
        if not self.by_signal:
            self.halted = False


_CHILDREN = _Children()


def _on_signal(signum, frame):
    # No exception here: the program that runs is ended, and the step that
    # waited for it raises Stopped where its files are known.
    _CHILDREN.by_signal = True
    _CHILDREN.halt()


def _check_stop():
    if _CHILDREN.halted:
        raise Stopped()


def find_program(name, preferred=()):
    """Where a program is: the first of `preferred` that exists, else the
    one on the search path; None when there is none."""
    for path in preferred:
        if os.path.exists(path):
            return path
    return shutil.which(name)


def tool(name):
    # A missing program is reported when it is started, under its own name.
    return find_program(name, [os.path.join(folder, name)
                               for folder in ("/opt/homebrew/bin", "/usr/local/bin")]) or name


def sh(args, input=None, limit=None):
    """Run a program and return (stdout, stderr, returncode).

    The program never inherits our standard input: only `input` reaches it
    (curl's key header), so nothing can wait on the terminal.  After
    `limit` seconds it is ended and ProgramTimedOut raised.  A stop ends
    it at once and raises Stopped.
    """
    _check_stop()
    try:
        p = subprocess.Popen(args, stdin=subprocess.DEVNULL if input is None else subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as e:
        raise ToolStartError("%s çalıştırılamadı: %s" % (args[0], e.strerror or e)) from None
    _CHILDREN.live.add(p)
    try:
        if _CHILDREN.halted:
            p.kill()  # the stop came while it was being started
        try:
            out, err = p.communicate(None if input is None else input.encode("utf-8"),
                                     timeout=limit)
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            raise ProgramTimedOut("%s %g saniyede bitmedi" % (args[0], limit)) from None
    finally:
        if p.returncode is None:
            p.kill()
            p.wait()
        _CHILDREN.live.discard(p)
    _check_stop()
    return (out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), p.returncode)


# ffmpeg's summary lines after an error; the line before them says what happened.
_WRAP_UP = re.compile(r"(Conversion failed!|Error initializing (output stream|complex filters)"
                      r"|Could not write header for output file|Error opening output files?"
                      r"|Error while (opening encoder|filtering)|Invalid argument$)")
_LOG_TAG = re.compile(r"^(\[[^\]]* @ 0x[0-9a-fA-F]+\] )+")


def _last_error(stderr):
    """The last line of ffmpeg's error output that says what went wrong."""
    lines = [_LOG_TAG.sub("", ln).strip() for ln in stderr.splitlines()]
    lines = [ln for ln in lines if ln]
    telling = [ln for ln in lines if not _WRAP_UP.match(ln)]
    return (telling or lines or [""])[-1]


def ffmpeg(args):
    """Run ffmpeg with only its errors on standard error; returns the exit
    status and the line that says what went wrong (empty when none)."""
    _, err, rc = sh([tool("ffmpeg"), "-v", "error"] + args)
    line = _last_error(err)
    if rc != 0 and not line:
        line = "ffmpeg %d durumuyla bitti" % rc
    return rc, line


def _fresh(suffix, prefix="kv_"):
    """A fresh unused name in the temporary folder.

    Programs are judged by the file they leave behind, so the name must
    not exist before the program runs.
    """
    fd, path = tempfile.mkstemp(prefix=prefix, suffix=suffix)
    os.close(fd)
    os.unlink(path)
    return path


def _remove(*paths):
    for p in paths:
        try:
            os.remove(p)
        except FileNotFoundError:
            pass
        except OSError:
            pass  # a folder or a file we may not remove: nothing of ours to lose


def _part_of(target):
    """A hidden, unused name beside `target`: a result is written there and
    renamed into place once complete, so `target` is never half written
    (same folder, so the rename is never a copy).  The extension stays, as
    ffmpeg picks the format by it."""
    folder, name = os.path.split(target)
    stem, ext = os.path.splitext(name)
    return os.path.join(folder, ".%s.%s.part%s" % (stem, secrets.token_hex(4), ext))


def _install(part, target):
    try:
        os.replace(part, target)
    except OSError as e:
        _remove(part)
        die("%s yerine konamadı: %s" % (target, e.strerror or e))


def _write_text(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def _write_output(path, text):
    part = _part_of(path)
    try:
        _write_text(part, text)
        _install(part, path)
    except OSError as e:
        die("Dosya yazılamadı: %s (%s)" % (path, e.strerror or e))
    finally:
        _remove(part)


def _shown(text, secret, limit=None):
    # Services may echo what they were sent; a key must not reach the log,
    # not even the part of it before a cut.
    if secret:
        text = text.replace(secret, "***")
    return text if limit is None else text[:limit]


def _sec(ms):
    # Exact decimal form: float formatting would round 1.005 down.
    ms = int(ms)
    return "%d.%03d" % (ms // 1000, ms % 1000)


def _base_url(var, default):
    return (os.environ.get(var) or default).rstrip("/")


def _net_limits():
    """(connect, translation, speech) limits in seconds.

    KAVRINVIDEO_NET_TIME_LIMIT shortens all three, for tests of a service
    that never answers; the values a user's run has are the fixed ones.
    """
    try:
        short = float(os.environ.get("KAVRINVIDEO_NET_TIME_LIMIT") or 0)
    except ValueError:
        short = 0
    if short > 0:
        return min(CONNECT_LIMIT, short), short, short
    return CONNECT_LIMIT, TRANSLATION_LIMIT, SPEECH_LIMIT


def _workers():
    if VOICE_WORKERS:
        return VOICE_WORKERS
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def _held_back(fn, item):
    _HELD.lines = []
    try:
        return fn(item), _HELD.lines, None
    except Failure as f:
        return None, _HELD.lines, str(f)
    finally:
        _HELD.lines = None


def in_order(fn, items):
    """`fn` over `items` on every processor at once.

    Results, warnings and the first failure come out in the order of
    `items`, as if they had been done one after the other; a failure or a
    stop ends the work still running.
    """
    items = list(items)
    workers = min(_workers(), len(items))
    if workers <= 1:
        return [fn(item) for item in items]
    pool = ThreadPoolExecutor(workers, thread_name_prefix="kvdub")
    finished = False
    try:
        futures = [pool.submit(_held_back, fn, item) for item in items]
        results = []
        for f in futures:
            value, lines, failure = f.result()
            for line in lines:
                warn(line)
            if failure is not None:
                die(failure)
            results.append(value)
        finished = True
        return results
    finally:
        if not finished:
            _CHILDREN.halt()
        pool.shutdown(wait=True, cancel_futures=True)
        if not finished:
            _CHILDREN.resume()


# ------------------------------------------------------------- media facts

def _probe_json(args):
    """ffprobe's JSON answer (the arguments after "-v error" come from the
    caller, the path last) and its last error line; None when there is no
    answer to read."""
    out, err, _ = sh([tool("ffprobe"), "-v", "error"] + args)
    try:
        data = json.loads(out)
    except ValueError:
        data = None
    return (data if isinstance(data, dict) else None), _last_error(err)


def _seconds(value):
    try:
        s = float(value)
    except (TypeError, ValueError):
        return None
    return s if s > 0 else None


def _stream_seconds(st):
    s = _seconds(st.get("duration"))
    if s is None:  # Matroska keeps a stream's length as a tag "HH:MM:SS.nnnnnnnnn"
        tag = (st.get("tags") or {}).get("DURATION") or ""
        m = re.match(r"^(\d+):(\d+):(\d+(?:\.\d*)?)$", tag)
        if m:
            s = _seconds(int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3)))
    return s


def _rotation(st):
    for side in st.get("side_data_list") or []:
        if isinstance(side, dict) and "rotation" in side:
            try:
                return int(float(side["rotation"]))
            except (TypeError, ValueError):
                return 0
    try:
        return int((st.get("tags") or {}).get("rotate") or 0)
    except ValueError:
        return 0


class Source:
    """What the pipeline needs to know about a video, read once."""

    def __init__(self, path, info, problem=""):
        self.path = path
        self.problem = problem
        streams = [s for s in (info or {}).get("streams") or [] if isinstance(s, dict)]
        self.streams = streams
        self.video = [s for s in streams if s.get("codec_type") == "video"
                      and not (s.get("disposition") or {}).get("attached_pic")]
        self.audio = [s for s in streams if s.get("codec_type") == "audio"]
        self.subtitles = [s for s in streams if s.get("codec_type") == "subtitle"]
        self.duration = _seconds(((info or {}).get("format") or {}).get("duration"))
        known = [d for d in (_stream_seconds(s) for s in self.video[:1] + self.audio[:1]) if d]
        # -shortest ends a copy with the shorter of picture and sound
        self.shortest = min(known) if known else self.duration

    def picture_size(self):
        """Width and height of the first picture as players show it (a
        turned camera video is shown turned); 1080 by 1920 when unknown."""
        try:
            st = self.video[0]
            w, h = int(st["width"]), int(st["height"])
        except (IndexError, KeyError, TypeError, ValueError):
            return 1080, 1920
        return (h, w) if abs(_rotation(st)) % 180 == 90 else (w, h)


def _source(video):
    if isinstance(video, Source):
        return video
    info, line = _probe_json(["-show_format", "-show_streams", "-of", "json", video])
    return Source(video, info, line)


def read_source(video):
    """The video as the run needs it: readable, with a picture and with
    sound; otherwise the run ends here, before any work is done."""
    src = _source(video)
    if not src.streams:
        die("Video okunamadı: %s%s" % (video, " (%s)" % src.problem if src.problem else ""))
    if not src.video:
        die("Videoda görüntü yok: " + video)
    if not src.audio:
        die("Videoda ses yok, çevrilecek konuşma bulunamadı: " + video)
    return src


def _picture_args(src):
    """Codec options that carry each picture of `src` into MP4 as H.264 or
    HEVC: copied when players take it as it is, else encoded to H.264."""
    plans = []
    for n, st in enumerate(src.video):
        codec = st.get("codec_name")
        if st.get("pix_fmt") in _PLAYABLE_PICTURE.get(codec, ()):
            # Apple's players take HEVC in MP4 only under the tag hvc1
            plans.append(["-c:v:%d" % n, "copy"]
                         + (["-tag:v:%d" % n, "hvc1"] if codec == "hevc" else []))
        else:
            plans.append(["-c:v:%d" % n, "libx264", "-preset:v:%d" % n, "veryfast",
                          "-pix_fmt:v:%d" % n, "yuv420p"])
    if all(p == ["-c:v:%d" % n, "copy"] for n, p in enumerate(plans)):
        return ["-c:v", "copy"]
    return [a for p in plans for a in p]


def _sound_args(src):
    """Codec options that carry each sound of `src` into MP4: AAC copied,
    anything else (Vorbis, Opus, PCM, FLAC…) encoded to AAC."""
    if all(st.get("codec_name") == "aac" for st in src.audio):
        return ["-c:a", "copy"]
    args = []
    for n, st in enumerate(src.audio):
        args += ["-c:a:%d" % n, "copy" if st.get("codec_name") == "aac" else "aac"]
    return args


def _check_video(path, ref, audio, subtitles=0):
    """(problem, the output read as a Source): problem is None when `path`
    is an MP4 of H.264/HEVC pictures, `audio` AAC sounds and `subtitles`
    text tracks that lasts about as long as `ref`, else what is wrong."""
    try:
        size = os.path.getsize(path)
    except OSError:
        return "çıktı dosyası oluşmadı", None
    if size == 0:
        return "çıktı dosyası boş", None
    out = _source(path)
    if not out.streams:
        return "çıktı okunamıyor" + (" (%s)" % out.problem if out.problem else ""), out
    if not out.video or any(s.get("codec_name") not in _PLAYABLE_PICTURE for s in out.video):
        return "çıktıda H.264/HEVC görüntü yok", out
    if len(out.audio) != audio or any(s.get("codec_name") != "aac" for s in out.audio):
        return "çıktıda beklenen AAC ses yok", out
    if len(out.subtitles) != subtitles:
        return "çıktıda beklenen altyazı izi yok", out
    if ref.duration:
        slack = 0.5 + 0.01 * ref.duration
        if (out.duration is None or out.duration < ref.shortest - slack
                or out.duration > ref.duration + slack):
            return ("çıktının süresi kaynağınkini tutmuyor (%.1f sn, kaynak %.1f sn)"
                    % (out.duration or 0, ref.duration)), out
    return None, out


def _write_mp4(args, part, ref, audio, subtitles=0):
    """Run ffmpeg with `args` and the output `part`, then check what it
    wrote; (problem, the output as a Source)."""
    rc, line = ffmpeg(args + [part])
    if rc != 0:
        return line, None
    return _check_video(part, ref, audio, subtitles)
# ---------------------------------------------------------------- SRT files

_TIMING = re.compile(r"(\d{2,}:\d{2}:\d{2},\d+)\s*-->\s*(\d{2,}:\d{2}:\d{2},\d+)")


def ts_to_ms(ts):
    h, m, rest = ts.split(":")
    s, ms = rest.split(",")
    return ((int(h) * 60 + int(m)) * 60 + int(s)) * 1000 + int(ms)


def ms_to_ts(ms):
    ms = int(ms)
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms % 3600000 // 60000,
                                    ms % 60000 // 1000, ms % 1000)


def _srt_blocks(text):
    """Each block of an SRT text as (its non-blank lines, the match of its
    timing line or None, the index of that line)."""
    for block in re.split(r"\n\s*\n", text.strip()):
        lines = [ln for ln in block.splitlines() if ln.strip()]
        if not lines:
            continue
        if "-->" in lines[0]:
            at = 0
        elif len(lines) > 1 and "-->" in lines[1]:
            at = 1
        else:
            at = 0
        yield lines, _TIMING.search(lines[at]), at


def _cue(m, lines, at):
    return {"start": ts_to_ms(m.group(1)), "end": ts_to_ms(m.group(2)),
            "text": " ".join(lines[at + 1:]).strip()}


def parse_srt(text):
    return [_cue(m, lines, at) for lines, m, at in _srt_blocks(text) if len(lines) >= 2 and m]


def build_srt(segs, key="text"):
    lines = []
    for n, s in enumerate(segs, 1):
        lines += [str(n), ms_to_ts(s["start"]) + " --> " + ms_to_ts(s["end"]),
                  s[key], ""]
    return "\n".join(lines)


def _source_texts(srt):
    """The source-language texts by timing, from the source SRT beside the
    video; an unreadable or missing one gives none."""
    try:
        with open(srt, encoding="utf-8", errors="replace") as f:
            return {(s["start"], s["end"]): s["text"] for s in parse_srt(f.read())}
    except OSError:
        return {}


def read_turkish_srt(path, source_srt):
    """The segments of a Turkish SRT of the form build_srt writes, each cue's
    text as `tr` and, for an emptied cue to fall back on, the source text of
    the cue with the same timing in `source_srt` as `text`.

    Unlike transcripts, this file may have been edited by hand: a block that
    cannot be read stops the run instead of being skipped unseen."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        die("Türkçe altyazı yok: " + path)
    except OSError as e:
        die("Türkçe altyazı okunamadı: %s (%s)" % (path, e.strerror or e))
    try:
        text = raw.decode("utf-8-sig")  # some editors put a byte order mark in front
    except UnicodeDecodeError:
        die("Türkçe altyazı UTF-8 değil: " + path)
    source = _source_texts(source_srt)
    segs = []
    for n, (lines, m, at) in enumerate(_srt_blocks(text), 1):
        if not m:
            die("Türkçe altyazının %d. bloğunda geçerli zamanlama yok (SS:DD:ss,mmm --> SS:DD:ss,mmm): %s"
                % (n, path))
        cue = _cue(m, lines, at)
        if cue["end"] < cue["start"]:
            die("Türkçe altyazının %d. bloğu başlamadan bitiyor: %s" % (n, path))
        if segs and cue["start"] < segs[-1]["start"]:
            die("Türkçe altyazının %d. bloğu bir öncekinden önce başlıyor: %s" % (n, path))
        segs.append({"start": cue["start"], "end": cue["end"], "tr": cue["text"],
                     "text": source.get((cue["start"], cue["end"]), "")})
    if not segs:
        die("Türkçe altyazıda hiç segment yok: " + path)
    return segs


# ------------------------------------------------ transcription and cleaning

_JUNK_WORDS = [
    r"\[.*\]", r"\(.*\)", r"[♪♫]+", r"music", r"müzik", r"m[uü]zik",
    r"instrumental", r"applause", r"alk[ıi]ş", r"altyaz[ıi]", r"subtitle",
    r"thanks?\s*for\s*watching", r"izledi[ğg]iniz", r"abone\s*ol",
    r"kanal[ıi]m[ıi]?za", r"beni?\s*takip",
]
_JUNK = re.compile(r"^\W*(" + "|".join(_JUNK_WORDS) + r")\W*$", re.IGNORECASE)


def model_path(model):
    return os.path.join(MODELS_DIR, "ggml-%s.bin" % model)


def transcribe(video, model):
    wav = _fresh(".wav")
    base = _fresh("")
    srt = base + ".srt"
    try:
        rc, line = ffmpeg(["-y", "-i", video, "-ar", "16000", "-ac", "1", wav])
        if rc != 0 or not os.path.exists(wav):
            die("ffmpeg ses çıkaramadı: " + line)
        mp = model_path(model)
        if not os.path.exists(mp):
            die("Whisper modeli yok: " + mp)
        _, err, _ = sh([tool("whisper-cli"), "-m", mp, "-f", wav, "-l", "auto",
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
        _remove(wav, srt)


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


# -------------------------------------------------------------- translation

def translation_prompt(segs, src_lang):
    items = [{"i": i, "t": s["text"]} for i, s in enumerate(segs)]
    return ("Aşağıda bir videonun %s dilindeki altyazı segmentleri var (JSON). " % src_lang
            + "Her segmenti DOĞAL, akıcı Türkçeye çevir. Altyazı zamanlamasına sığması için "
            + "kısa ve konuşma dilinde tut. SADECE şu biçimde JSON dizisi döndür: "
            + '[{"i":0,"tr":"..."}]'
            + ". Segment sayısını ve sırasını KORU."
            + "\n\n"
            + json.dumps(items, ensure_ascii=False))


def _post_json(url, body_obj, key_header, extra_headers, limit, out_file=None):
    """POST a JSON body with curl within `limit` seconds; the key header
    travels on curl's stdin.  Returns the reply body (when not written to
    `out_file`) and curl's exit status."""
    connect, _, _ = _net_limits()
    fd, body = tempfile.mkstemp(prefix="kv_", suffix=".json")  # private: it holds the user's text
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as f:
            f.write(json.dumps(body_obj, ensure_ascii=False))
        args = [tool("curl"), "-s", "--url", url, "-H", "@-",
                "--connect-timeout", "%g" % connect, "--max-time", "%g" % limit]
        for h in extra_headers:
            args += ["-H", h]
        args += ["--data-binary", "@" + body]
        if out_file:
            args += ["-o", out_file]
        out, _, rc = sh(args, input=key_header + "\n")
        return out, rc
    finally:
        _remove(body)


def _whole(v):
    # "i" may come as a number or a numeric string; 2.5 or true is no index
    if isinstance(v, bool) or (isinstance(v, float) and not v.is_integer()):
        raise ValueError(v)
    return int(v)


def translate(segs, src_lang):
    if not os.path.exists(ANTHROPIC_KEY_FILE):
        die("API anahtarı yok: %s (tek satır olarak koy)" % ANTHROPIC_KEY_FILE)
    with open(ANTHROPIC_KEY_FILE, encoding="utf-8", errors="replace") as f:
        key = f.read().strip()
    if not key:
        die("API anahtarı dosyası boş.")
    req = {"model": CLAUDE_MODEL, "max_tokens": 8000,
           "messages": [{"role": "user", "content": translation_prompt(segs, src_lang)}]}
    url = _base_url("ANTHROPIC_BASE_URL", ANTHROPIC_DEFAULT_BASE) + "/v1/messages"
    _, limit, _ = _net_limits()
    body, rc = _post_json(url, req, "x-api-key: " + key,
                          ["anthropic-version: " + ANTHROPIC_VERSION,
                           "content-type: application/json"], limit)
    if rc == CURL_TIMED_OUT:
        die("Çeviri servisi (Claude API) %g saniye içinde yanıt vermedi." % limit)
    try:
        reply = json.loads(body)
    except ValueError:
        reply = None
    if not isinstance(reply, dict):
        die("Claude API yanıtı okunamadı: " + _shown(body, key, 300))
    if "error" in reply:
        err = reply["error"]
        msg = err.get("message") if isinstance(err, dict) else None
        die("Claude API hatası: " + _shown(str(msg), key))
    content = reply.get("content") or []
    text = "".join(c["text"] for c in content
                   if isinstance(c, dict) and isinstance(c.get("text"), str))
    a, b = text.find("["), text.rfind("]")
    if a < 0 or b < a:
        die("Çeviri JSON bulunamadı: " + _shown(text, key, 300))
    stretch = text[a:b + 1]
    try:
        arr = json.loads(stretch)
    except ValueError:
        arr = None
    if not isinstance(arr, list):
        die("Çeviri JSON dizisi okunamadı: " + _shown(stretch, key, 300))
    by_index = {}
    for el in arr:
        try:
            if not isinstance(el["tr"], str):
                raise ValueError
            by_index[_whole(el["i"])] = el["tr"]
        except (KeyError, TypeError, ValueError):
            die('Çeviri yanıtında geçersiz öğe ("i" ve "tr" gerekli): '
                + _shown(json.dumps(el, ensure_ascii=False), key, 300))
    for k, s in enumerate(segs):
        s["tr"] = by_index.get(k, s["text"])
    return segs


# ------------------------------------------------------- speech and fitting

EL_WARNING = "   ⚠ ElevenLabs kullanılamadı → say'e düşülüyor: "


def wav_ms(path):
    if not os.path.exists(path):
        return 0
    try:  # a plain PCM WAV says its length in its header
        with wave.open(path, "rb") as w:
            return w.getnframes() * 1000 // w.getframerate()
    except (OSError, EOFError, wave.Error, ZeroDivisionError):
        pass  # another kind of file: ask ffprobe
    info, _ = _probe_json(["-of", "json", "-show_format", path])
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
            return (w.getframerate(), w.getnchannels(), w.getsampwidth()) == (SR, 1, 2)
    except (OSError, EOFError, wave.Error):
        return False


def _to_clip(src, out_wav):
    rc, _ = ffmpeg(["-y", "-i", src, "-ar", str(SR), "-ac", "1", out_wav])
    if rc != 0:
        _remove(out_wav)
        return False
    return os.path.exists(out_wav)


def _eleven(text, out_wav, male):
    try:
        with open(EL_KEY_FILE, encoding="utf-8", errors="replace") as f:
            key = f.read().strip()
    except OSError:
        return False
    if not key:
        return False
    voice = EL_VOICE["male" if male else "female"]
    url = (_base_url("ELEVENLABS_BASE_URL", ELEVENLABS_DEFAULT_BASE)
           + "/v1/text-to-speech/%s?output_format=mp3_44100_128" % voice)
    _, _, limit = _net_limits()
    mp3 = _fresh(".mp3")
    try:
        _, rc = _post_json(url, {"text": text, "model_id": EL_MODEL,
                                 "voice_settings": EL_SETTINGS},
                           "xi-api-key: " + key, ["content-type: application/json"],
                           limit, out_file=mp3)
        if rc == CURL_TIMED_OUT:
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
                warn(EL_WARNING + _shown(head, key, 200))
            return False
        return _to_clip(mp3, out_wav)
    finally:
        _remove(mp3)


def _edge(text, out_wav, male):
    prog = find_program("edge-tts", [EDGE_BIN])
    if not prog:
        return False
    _, _, limit = _net_limits()
    mp3 = _fresh(".mp3")
    try:
        # "--text=" keeps a text that starts with a hyphen from being an option
        _, _, rc = sh([prog, "--voice", EDGE_VOICE["male" if male else "female"],
                       "--text=" + text, "--write-media", mp3], limit=limit)
        if rc != 0 or not os.path.exists(mp3) or os.path.getsize(mp3) <= 1500:
            return False
        return _to_clip(mp3, out_wav)
    finally:
        _remove(mp3)


def _local_voice(text, raw_base):
    """The offline engine's command and raw output file.

    macOS has `say`; elsewhere espeak-ng speaks Turkish.  Both take the
    text after "--" so a leading hyphen is spoken, not parsed.
    """
    if find_program("say"):
        raw = raw_base + ".aiff"
        return ["say", "-v", SAY_VOICE, "-o", raw, "--", text], raw
    if find_program("espeak-ng"):
        raw = raw_base + ".espeak.wav"
        return ["espeak-ng", "-v", ESPEAK_VOICE, "-w", raw, "--", text], raw
    die("Çevrimdışı ses motoru yok: say ya da espeak-ng bulunamadı.")


# The male voice of the offline engine: the female one played at 0.82 of its
# rate (lower), resampled back, and brought back to its length.
_MALE_SHIFT = "asetrate=%d*0.82,aresample=%d,atempo=1.2195" % (SR, SR)
# The conversion to the clip format as a filter, so that it runs in the same
# ffmpeg as the shift, with the same samples as a run of its own.
_CLIP_FORMAT = "aformat=sample_fmts=s16:sample_rates=%d:channel_layouts=mono" % SR


def _synthesize(text, out_wav, male, raw_base):
    """The speech engines' part of say_wav.  A neural engine leaves the clip
    in `out_wav` (None is returned); the offline engine leaves its own file
    at `raw_base` plus an extension, and what is still to be done to make
    it the clip is returned as (raw file, filter or None, engine name)."""
    engines = ([_eleven] if os.path.exists(EL_KEY_FILE) else []) + [_edge]
    for engine in engines:
        try:
            if engine(text, out_wav, male):
                return None
        except (OSError, ValueError):
            pass  # a neural engine that cannot run, times out or answers nonsense falls through
    cmd, raw = _local_voice(text, raw_base)
    try:
        _, err, rc = sh(cmd)
    except Stopped:
        _remove(raw)
        raise
    if rc != 0 or not os.path.exists(raw):
        _remove(raw)
        die("Seslendirme yapılamadı (%s ses dosyası üretmedi): %s"
            % (cmd[0], err.strip()[-300:] or "çıkış durumu %d" % rc))
    native = _is_clip(raw)
    if not male:
        return raw, None if native else _CLIP_FORMAT, cmd[0]
    return raw, _MALE_SHIFT if native else _CLIP_FORMAT + "," + _MALE_SHIFT, cmd[0]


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
    rc, line = ffmpeg(args)
    if rc == 0:
        return [None] * len(jobs)
    if len(jobs) == 1:
        _remove(jobs[0][2])
        return [line]
    # which clip failed, and the others done after all
    return [_filter_clips([job])[0] for job in jobs]


def _finish_clips(jobs):
    """(raw file, filter or None, engine name, clip) → the clip, in the clip
    format; dies on the first (in order) that cannot be made."""
    moves = [(raw, dst) for raw, chain, _, dst in jobs if chain is None]
    for raw, dst in moves:
        shutil.move(raw, dst)
    runs = [job for job in jobs if job[1] is not None]
    try:
        problems = _filter_clips([(raw, chain, dst) for raw, chain, _, dst in runs])
    finally:
        _remove(*[raw for raw, _, _, _ in runs])
    for (_, _, engine, _), problem in zip(runs, problems):
        if problem is not None:
            die("Seslendirme yapılamadı (%s ses dosyası üretmedi): %s" % (engine, problem[-300:]))


def say_wav(text, out_wav, male=False):
    base = _fresh("")
    pending = _synthesize(text, out_wav, male, base)
    if pending is not None:
        _finish_clips([pending + (out_wav,)])


def slot_of(segs, i):
    s = segs[i]
    if i + 1 < len(segs):
        slot = segs[i + 1]["start"] - s["start"]
    else:
        slot = s["end"] + 4000 - s["start"]
    return max(0, slot)


def _fit_clips(jobs):
    """fit_wav for each (source, destination, slot) of `jobs`, the tempo
    changes in one ffmpeg run; the placed lengths in order."""
    haves = [wav_ms(src) for src, _, _ in jobs]
    faster = [(k, "atempo=%.3f" % min(have / slot, 1.7))
              for k, ((_, _, slot), have) in enumerate(zip(jobs, haves)) if slot > 200 and have > slot]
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


def fit_wav(src, dst, slot_ms):
    return _fit_clips([(src, dst, slot_ms)])[0]


# Clips that one ffmpeg run converts or fits.  Starting ffmpeg costs more
# than a clip's own work, so clips go in batches; batches keep every
# processor busy and a run's open files few.
CLIP_BATCH = 16


def _batches(items):
    size = max(1, min(CLIP_BATCH, -(-len(items) // _workers())))
    return [items[i:i + size] for i in range(0, len(items), size)]


def voice_segments(segs, male, work):
    """Voice and fit every segment into the dubbing folder, all processors
    at once; the placed list (start, fitted clip, placed length) in order."""
    raws = [os.path.join(work, "r%d.wav" % i) for i in range(len(segs))]
    fitted = [os.path.join(work, "s%d.wav" % i) for i in range(len(segs))]

    def speak(i):
        s = segs[i]
        return _synthesize(s.get("tr") or s["text"], raws[i], male, os.path.join(work, "e%d" % i))

    pending = in_order(speak, range(len(segs)))
    in_order(_finish_clips, _batches([p + (raws[i],) for i, p in enumerate(pending) if p]))
    for i, raw in enumerate(raws):
        if not os.path.exists(raw):
            die("Segment %d seslendirilemedi (ses klibi yok)." % (i + 1))
    jobs = [(raws[i], fitted[i], slot_of(segs, i)) for i in range(len(segs))]
    placed = [ms for batch in in_order(_fit_clips, _batches(jobs)) for ms in batch]
    for i, path in enumerate(fitted):
        if not os.path.exists(path):
            die("Segment %d ses klibi süresine sığdırılamadı." % (i + 1))
    return [(s["start"], path, ms) for s, path, ms in zip(segs, fitted, placed)]


# --------------------------------------------------- mixing and subtitles

# ffmpeg's expression parser refuses a sum of more than about 98 terms
# ("Invalid argument" / "Cannot allocate memory"); longer sums are therefore
# nested in bracketed groups.
_SUM_GROUP = 64


def _sum(terms):
    while len(terms) > _SUM_GROUP:
        terms = ["(" + "+".join(terms[i:i + _SUM_GROUP]) + ")"
                 for i in range(0, len(terms), _SUM_GROUP)]
    return "+".join(terms)


def _duck(ranges):
    return ("volume=eval=frame:volume='if(gt(%s\\,0)\\,0.12\\,1.0)'"
            % _sum(["between(t,%s,%s)" % (_sec(a), _sec(b)) for a, b in ranges]))


def _duck_chain(placed):
    """The background: the video's sound at 0.12 inside any clip's window.

    Up to MIX_INPUTS clips, one volume filter tests every window in each
    audio frame.  Beyond that, a chain of volume filters, each switched on
    only within its own stretch of time (timeline), tests just the windows
    that reach into its stretch: the same result without testing thousands
    of windows in every frame.
    """
    ranges = [(start, start + length) for start, _, length in placed]
    if len(ranges) <= MIX_INPUTS:
        return "[0:a]" + _duck(ranges) + "[bg]"
    ranges.sort()
    edges = [ranges[k][0] for k in range(0, len(ranges), MIX_INPUTS)]
    filters = []
    for k, lo in enumerate(edges):
        hi = edges[k + 1] if k + 1 < len(edges) else None
        reach = [r for r in ranges if (hi is None or r[0] < hi) and (k == 0 or r[1] >= lo)]
        when = [c for c in ("gte(t\\,%s)" % _sec(lo) if k else None,
                            "lt(t\\,%s)" % _sec(hi) if hi is not None else None) if c]
        filters.append(_duck(reach) + ":enable='%s'" % "*".join(when))
    return "[0:a]" + ",".join(filters) + "[bg]"


def mix_graph(placed, tracks=None):
    """Filter graph that ducks the original sound under every placed clip.

    `placed` holds (start_ms, path, placed_ms) per clip, in segment order.
    The voices are the clips themselves (inputs 1…), or, for long videos,
    `tracks`: voice tracks as (offset_ms, path).
    """
    voices = [(start, path) for start, path, _ in placed] if tracks is None else tracks
    parts = [_duck_chain(placed)]
    for n, (start, _) in enumerate(voices):
        parts.append("[%d:a]adelay=%d|%d[d%d]" % (n + 1, start, start, n))
    parts.append("".join("[d%d]" % n for n in range(len(voices)))
                 + "amix=inputs=%d:normalize=0[dub]" % len(voices))
    parts.append("[bg][dub]amix=inputs=2:normalize=0[mix]")
    return ";".join(parts)


def _f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def _adelay_samples(ms):
    """The samples adelay delays a clip by for "{ms}" at SR: it computes in
    single precision, and a clip laid into a voice track must land on that
    very sample."""
    return int(_f32(_f32(_f32(ms) * SR) / 1000.0))


def voice_lanes(placed, work):
    """The clips of a long video laid into voice tracks that start with the
    video: each clip on the sample adelay would put it, silence between,
    a clip that overlaps another in a track of its own.  Copying samples
    costs time in proportion to the video, where delaying thousands of
    clips in one mix costs it for every clip (and an open file each).
    Returns (0, path) per track, usually one or two."""
    lanes = []  # per track: the sample where it ends so far, its (sample, clip) list
    for start, path, _ in sorted(placed, key=lambda p: p[0]):
        at = _adelay_samples(start)
        try:
            with wave.open(path, "rb") as w:
                fmt, frames = (w.getframerate(), w.getnchannels(), w.getsampwidth()), w.getnframes()
        except (OSError, EOFError, wave.Error) as e:
            die("Ses klibi okunamadı: %s (%s)" % (path, e))
        if fmt != (SR, 1, 2):
            die("Ses klibi beklenen biçimde değil: %s" % path)
        lane = next((lane for lane in lanes if lane[0] <= at), None)
        if lane is None:
            lane = [0, []]
            lanes.append(lane)
        lane[0] = at + frames
        lane[1].append((at, path))
    tracks = []
    for k, (end, clips) in enumerate(lanes):
        out = os.path.join(work, "voice%d.wav" % k)
        with wave.open(out, "wb") as track:
            track.setparams((1, 2, SR, end, "NONE", "not compressed"))
            written = 0
            for at, path in clips:
                _check_stop()
                while written < at:
                    n = min(at - written, 1 << 20)
                    track.writeframesraw(bytes(2 * n))
                    written += n
                with wave.open(path, "rb") as w:
                    samples = w.readframes(w.getnframes())
                track.writeframesraw(samples)
                written = at + len(samples) // 2
        tracks.append((0, out))
    return tracks


def _mix(src, placed, part, work):
    """The dubbed video of `src` with the placed clips into `part`:
    (problem, the result as a Source)."""
    tracks = voice_lanes(placed, work) if len(placed) > MIX_INPUTS else None
    voices = [path for _, path, _ in placed] if tracks is None else [p for _, p in tracks]
    args = ["-y", "-i", src.path]
    for path in voices:
        args += ["-i", path]
    graph = mix_graph(placed, tracks)
    if tracks is None:
        args += ["-filter_complex", graph]
    else:  # a long video's graph outgrows what one argument may hold (128 KiB)
        script = os.path.join(work, "mix.graph")
        _write_text(script, graph)
        args += ["-filter_complex_script", script]
    args += ["-map", "0:V", "-map", "[mix]"]
    args += _picture_args(src) + ["-c:a", "aac", "-shortest"]
    return _write_mp4(args, part, src, audio=1)


def dub(video, segs, voice, out_mp4, burn_srt=None):
    src = _source(video)
    part = _part_of(out_mp4)
    work = tempfile.mkdtemp(prefix="kvdub_")
    try:
        if not segs:
            problem, _ = _write_mp4(["-y", "-i", src.path, "-map", "0:V", "-map", "0:a?"]
                                    + _picture_args(src) + _sound_args(src), part, src,
                                    audio=len(src.audio))
            if problem:
                die("ffmpeg kopyalama başarısız: " + problem)
            _install(part, out_mp4)
            return
        placed = voice_segments(segs, voice == "male", work)
        problem, mixed = _mix(src, placed, part, work)
        if problem:
            die("ffmpeg dublaj başarısız: " + problem)
        # without its subtitle track the dubbed video is still the result
        if not (burn_srt and add_subtitle_track(mixed, burn_srt, out_mp4) is None):
            _install(part, out_mp4)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        _remove(part)


def add_subtitle_track(video, srt, out_mp4):
    """`video` with `srt` as a Turkish text track into `out_mp4`: None when
    done, else the problem.  Every picture, sound and text track of the
    video comes along, as MP4 can carry them."""
    src = _source(video)
    texts = [s for s in src.subtitles if s.get("codec_name") in _TEXT_SUBTITLES]
    kept = sorted(src.video + src.audio + texts, key=lambda s: s.get("index", 0))
    if len(kept) == len(src.streams):
        maps = ["-map", "0"]
    else:  # data tracks, cover pictures and bitmap subtitles have no place in MP4
        maps = [a for s in kept for a in ("-map", "0:%d" % s.get("index", 0))]
    convert = [a for a in (_picture_args(src), _sound_args(src))
               if a not in (["-c:v", "copy"], ["-c:a", "copy"])]
    part = _part_of(out_mp4)
    try:
        problem, _ = _write_mp4(["-y", "-i", src.path, "-i", srt] + maps
                                + ["-map", "1", "-c", "copy", "-c:s", "mov_text",
                                   "-metadata:s:s:%d" % len(texts), "language=tur"]
                                + [a for c in convert for a in c],
                                part, src, audio=len(src.audio), subtitles=len(texts) + 1)
        if problem is None:
            _install(part, out_mp4)
        return problem
    finally:
        _remove(part)


def _soft_subs(video, srt, out_mp4):
    return add_subtitle_track(video, srt, out_mp4) is None


def _video_wh(video):
    return _source(video).picture_size()


def caption_margin(h):
    return max(24, h * 9 // 100)


def overlay_chain(shown, margin):
    """Overlay filters for (segment index, input number, start_ms, end_ms)."""
    filters, last = [], "[0:v]"
    for i, n, start, end in shown:
        label = "[v%d]" % i
        filters.append("%s[%d:v]overlay=(W-w)/2:H-h-%d:enable='between(t\\,%s\\,%s)'%s"
                       % (last, n, margin, _sec(start), _sec(end), label))
        last = label
    return filters, last


# The renderer's exit status when its Python lacks Pillow.
_NO_PILLOW = 3

_CAP_RENDER = r'''import json
import math
import sys

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:
    print("Pillow yok: " + sys.executable, file=sys.stderr)
    sys.exit(3)  # the pipeline then tries another Python

FONTS = (
    "/System/Library/Fonts/Supplemental/Arial Bold.ttf",
    "/System/Library/Fonts/Helvetica.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
)


def load_font(size):
    for path in FONTS:
        try:
            return ImageFont.truetype(path, size)
        except OSError:
            pass  # not on this system
    return ImageFont.load_default()


def wrap(draw, font, text, width):
    lines, cur = [], ""
    for word in text.split():
        cand = word if not cur else cur + " " + word
        if draw.textlength(cand, font=font) <= width:
            cur = cand
        else:
            if cur:
                lines.append(cur)
            cur = word
    lines.append(cur)
    return lines


def main():
    w, h, spec = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    fs = max(22, h * 58 // 1000)
    font = load_font(fs)
    width = w * 90 // 100
    sw = max(2, fs // 11)
    lh = fs * 125 // 100
    disc = [(dx, dy) for dx in range(-sw, sw + 1) for dy in range(-sw, sw + 1)
            if dx * dx + dy * dy <= sw * sw]
    probe = ImageDraw.Draw(Image.new("RGBA", (1, 1)))
    with open(spec, encoding="utf-8") as f:
        caps = json.load(f)
    for cap in caps:
        # one caption that cannot be drawn must not cost the others
        try:
            lines = wrap(probe, font, cap["text"], width)
            img = Image.new("RGBA", (w, lh * len(lines) + 24), (0, 0, 0, 0))
            draw = ImageDraw.Draw(img)
            y = 12
            for line in lines:
                x = math.floor((w - draw.textlength(line, font=font)) / 2)
                for dx, dy in disc:
                    draw.text((x + dx, y + dy), line, font=font, fill=(0, 0, 0, 235))
                draw.text((x, y), line, font=font, fill=(255, 255, 255, 255))
                y += lh
            img.save(cap["png"], "PNG")
        except (OSError, ValueError) as e:
            print("caption failed: %r" % (e,), file=sys.stderr)
    print("ok")


main()
'''


def _render_captions(script, w, h, spec):
    """Run the renderer with the preferred Python, else the first python3
    on the search path, else the Python running this pipeline (which may be
    the only one with Pillow)."""
    tried = set()
    for py in (find_program("python3", [PIL_PY]), sys.executable):
        if not py or os.path.realpath(py) in tried:
            continue
        tried.add(os.path.realpath(py))
        try:
            _, _, rc = sh([py, script, str(w), str(h), spec])
        except ToolStartError:
            continue
        if rc != _NO_PILLOW:
            return


def _burn_captions(video, segs, out_mp4):
    src = _source(video)
    w, h = src.picture_size()
    work = tempfile.mkdtemp(prefix="kvcap_")
    part = _part_of(out_mp4)
    try:
        spec_path = os.path.join(work, "spec.json")
        render_path = os.path.join(work, "render.py")
        caps = [{"text": (s.get("tr") or s.get("text") or "").strip(),
                 "png": os.path.join(work, "c%d.png" % i)}
                for i, s in enumerate(segs)]
        _write_text(spec_path, json.dumps(caps, ensure_ascii=False))
        _write_text(render_path, _CAP_RENDER)
        _render_captions(render_path, w, h, spec_path)
        inputs, shown = [], []
        for i, (s, cap) in enumerate(zip(segs, caps)):
            if not os.path.exists(cap["png"]):
                continue
            inputs += ["-i", cap["png"]]
            shown.append((i, len(shown) + 1, s["start"], s["end"]))
        if not shown:
            return False
        filters, last = overlay_chain(shown, caption_margin(h))
        problem, _ = _write_mp4(["-y", "-i", src.path] + inputs
                                + ["-filter_complex", ";".join(filters), "-map", last,
                                   "-map", "0:a?"] + _sound_args(src) + ["-shortest"],
                                part, src, audio=len(src.audio))
        if problem is not None:
            return False
        _install(part, out_mp4)
        return True
    finally:
        shutil.rmtree(work, ignore_errors=True)
        _remove(part)


def subtitle_only(video, tr_srt, segs, out_mp4):
    src = _source(video)
    try:
        if _burn_captions(src, segs, out_mp4):
            return
    except (OSError, ValueError):
        pass  # the renderer or its files failing: the subtitle track still works
    warn("   (yakılmış altyazı yapılamadı → yumuşak altyazıya düşülüyor)")
    problem = add_subtitle_track(src, tr_srt, out_mp4)
    if problem is not None:
        die("ffmpeg altyazı ekleme başarısız: " + problem)


# ---------------------------------------------------------------- the driver

def _bad_model(model):
    seps = {"/", os.sep} | ({os.altsep} if os.altsep else set())
    return not model or ".." in model or any(c in model for c in seps)


def _parser():
    ap = argparse.ArgumentParser(prog="dub.py")
    ap.add_argument("video")
    ap.add_argument("--voice", choices=VOICES, default="female")
    ap.add_argument("--model", default="base")
    ap.add_argument("--burn", action="store_true")
    # For a review of the translation before any voice is made: the run ends
    # once both subtitle files are written.
    ap.add_argument("--stop-after-translation", action="store_true")
    # Voices the Turkish SRT beside the video as it stands (edited, or from an
    # earlier run) instead of transcribing and translating again.
    ap.add_argument("--reuse-translation", action="store_true")
    return ap


class Job:
    """One run: what the command line asked for and what the stages found."""

    def __init__(self, args):
        self.args = args
        self.video = None     # the source, once read
        self.stem = None
        self.segs = None
        self.lang = None
        self.tr_srt = None


def _writable(folder):
    # Found before transcription, which takes minutes with a real model.
    try:
        fd, probe = tempfile.mkstemp(prefix=".kvdub-", dir=folder)
    except OSError as e:
        die("Videonun klasörüne yazılamıyor: %s (%s)" % (folder, e.strerror or e))
    os.close(fd)
    _remove(probe)


def stage_start(job):
    args = job.args
    if _bad_model(args.model):
        die('Geçersiz model adı: "%s" (yalnızca ad verilmeli, yol değil)' % args.model)
    # absolute, so that no name can be read as an option by ffmpeg & co.
    video = os.path.abspath(os.path.expanduser(args.video))
    if not os.path.exists(video):
        die("Video yok: " + video)
    _writable(os.path.dirname(video))
    job.video = read_source(video)
    job.stem = os.path.splitext(video)[0]


def stage_transcribe(job):
    progress("1/4 Konuşma yazıya dökülüyor (whisper)…")
    segs, job.lang = transcribe(job.video.path, job.args.model)
    raw = len(segs)
    job.segs = clean_segments(segs)
    orig_srt = job.stem + ".orijinal.srt"
    _write_output(orig_srt, build_srt(job.segs, "text"))
    progress("   ✓ %d konuşma segmenti (whisper %d→%d, müzik/tekrar elendi) · dil: %s → %s"
             % (len(job.segs), raw, len(job.segs), job.lang, orig_srt))
    if not job.segs:
        die("Konuşma bulunamadı (hepsi müzik/gürültü olabilir). Dublaj gereksiz.")


def stage_translate(job):
    progress("2/4 Türkçeye çevriliyor (Claude API)…")
    translate(job.segs, job.lang)
    job.tr_srt = job.stem + ".turkce.srt"
    _write_output(job.tr_srt, build_srt(job.segs, "tr"))
    progress("   ✓ → " + job.tr_srt)


def stage_reuse_translation(job):
    progress("1-2/4 Mevcut Türkçe altyazı kullanılıyor (yazıya dökme ve çeviri atlanır)…")
    job.tr_srt = job.stem + ".turkce.srt"
    segs = read_turkish_srt(job.tr_srt, job.stem + ".orijinal.srt")
    # A cue emptied with no source text to fall back on has nothing to say.
    job.segs = [s for s in segs if (s["tr"] or s["text"]).strip()]
    progress("   ✓ %d segment ← %s" % (len(segs), job.tr_srt))
    if not job.segs:
        die("Türkçe altyazıda seslendirilecek metin yok: " + job.tr_srt)


def stage_subtitles(job):
    progress("3/3 Reels tarzı Türkçe altyazı yakılıyor (dublaj YOK, orijinal ses korunur)…")
    out = job.stem + ".altyazili.mp4"
    subtitle_only(job.video, job.tr_srt, job.segs, out)
    progress("   ✓ → " + out)


def stage_dub(job):
    voices = ["female", "male"] if job.args.voice == "both" else [job.args.voice]
    for voice in voices:
        progress("3-4/4 Seslendirme + dublaj (%s)…" % voice)
        out = "%s.dublaj-%s.mp4" % (job.stem, voice)
        dub(job.video, job.segs, voice, out, burn_srt=job.tr_srt if job.args.burn else None)
        progress("   ✓ → " + out)


def run(args):
    job = Job(args)
    if args.reuse_translation:
        stages = [stage_start, stage_reuse_translation]
    else:
        stages = [stage_start, stage_transcribe, stage_translate]
    if args.stop_after_translation:
        final = "Çeviri hazır."
    else:
        stages.append(stage_subtitles if args.voice == "altyazi" else stage_dub)
        final = "Bitti."
    for stage in stages:
        _check_stop()
        stage(job)
    progress(final)


def main(argv=None):
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.reconfigure(encoding="utf-8", errors="replace")
        except (AttributeError, ValueError):
            pass
    args = _parser().parse_args(argv)
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, _on_signal)
    try:
        run(args)
    except ToolStartError as e:
        die(str(e))
    except Stopped:
        die("Durduruldu.")
    except Exception as e:  # reported, with its type, as the run's failure
        die("Beklenmeyen hata: %s: %s" % (type(e).__name__, e))


if __name__ == "__main__":
    main()
