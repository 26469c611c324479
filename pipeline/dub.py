#!/usr/bin/env python3
"""KavrinVideo dubbing pipeline.

Transcribes a video with whisper-cli, drops music and junk segments,
translates the segments to Turkish in one language-model request, then
either voices them and mixes the voices over the ducked original sound,
or makes a copy with large Turkish captions.  Progress goes to standard
output one line at a time; every failure ends through `die`.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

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

# ------------------------------------------------------------ small helpers


def die(msg):
    print("HATA: " + str(msg), file=sys.stderr, flush=True)
    sys.exit(1)


def progress(line):
    print(line, flush=True)


def warn(line):
    print(line, file=sys.stderr, flush=True)


class ToolStartError(OSError):
    """An outside program could not be started at all."""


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


def sh(args, **kw):
    """Run a program and return (stdout, stderr, returncode).

    The program never inherits our standard input: only what `input`
    carries reaches it (curl's key header), so nothing can wait on the
    terminal.  The exit status is for the caller to ignore.
    """
    if "input" not in kw:
        kw.setdefault("stdin", subprocess.DEVNULL)
    try:
        p = subprocess.run(args, capture_output=True, text=True,
                           encoding="utf-8", errors="replace", **kw)
    except OSError as e:
        raise ToolStartError("%s çalıştırılamadı: %s"
                             % (args[0], e.strerror or e)) from None
    return p.stdout or "", p.stderr or "", p.returncode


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
        except OSError:
            pass


def _probe_json(args):
    """ffprobe's JSON answer (the arguments between "-v quiet" and the
    path come from the caller), or None when there is none to read."""
    out, _, _ = sh([tool("ffprobe"), "-v", "quiet"] + args)
    try:
        data = json.loads(out)
    except ValueError:
        return None
    return data if isinstance(data, dict) else None


def _write_text(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def _hidden(text, secret):
    # Services may echo what they were sent; a key must not reach the log.
    return text.replace(secret, "***") if secret else text


def _sec(ms):
    # Exact decimal form: float formatting would round 1.005 down.
    ms = int(ms)
    return "%d.%03d" % (ms // 1000, ms % 1000)


def _base_url(var, default):
    return (os.environ.get(var) or default).rstrip("/")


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


def parse_srt(text):
    segs = []
    for block in re.split(r"\n\s*\n", text.strip()):
        lines = [ln for ln in block.splitlines() if ln.strip()]
        if len(lines) < 2:
            continue
        if "-->" in lines[0]:
            at = 0
        elif "-->" in lines[1]:
            at = 1
        else:
            at = 0
        m = _TIMING.search(lines[at])
        if not m:
            continue
        segs.append({"start": ts_to_ms(m.group(1)), "end": ts_to_ms(m.group(2)),
                     "text": " ".join(lines[at + 1:]).strip()})
    return segs


def build_srt(segs, key="text"):
    lines = []
    for n, s in enumerate(segs, 1):
        lines += [str(n), ms_to_ts(s["start"]) + " --> " + ms_to_ts(s["end"]),
                  s[key], ""]
    return "\n".join(lines)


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
        _, err, _ = sh([tool("ffmpeg"), "-y", "-i", video, "-ar", "16000",
                        "-ac", "1", wav])
        if not os.path.exists(wav):
            die("ffmpeg ses çıkaramadı: " + err[-400:])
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


def _post_json(url, body_obj, key_header, extra_headers, out_file=None):
    """POST a JSON body with curl; the key header travels on curl's stdin."""
    fd, body = tempfile.mkstemp(prefix="kv_", suffix=".json")  # private: it holds the user's text
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as f:
            f.write(json.dumps(body_obj, ensure_ascii=False))
        args = [tool("curl"), "-s", "--url", url, "-H", "@-"]
        for h in extra_headers:
            args += ["-H", h]
        args += ["--data-binary", "@" + body]
        if out_file:
            args += ["-o", out_file]
        out, _, _ = sh(args, input=key_header + "\n")
        return out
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
    body = _post_json(url, req, "x-api-key: " + key,
                      ["anthropic-version: " + ANTHROPIC_VERSION,
                       "content-type: application/json"])
    try:
        reply = json.loads(body)
    except ValueError:
        reply = None
    if not isinstance(reply, dict):
        die("Claude API yanıtı okunamadı: " + _hidden(body[:300], key))
    if "error" in reply:
        err = reply["error"]
        msg = err.get("message") if isinstance(err, dict) else None
        die("Claude API hatası: " + _hidden(str(msg), key))
    content = reply.get("content") or []
    text = "".join(c["text"] for c in content
                   if isinstance(c, dict) and isinstance(c.get("text"), str))
    a, b = text.find("["), text.rfind("]")
    if a < 0 or b < a:
        die("Çeviri JSON bulunamadı: " + text[:300])
    stretch = text[a:b + 1]
    try:
        arr = json.loads(stretch)
    except ValueError:
        arr = None
    if not isinstance(arr, list):
        die("Çeviri JSON dizisi okunamadı: " + stretch[:300])
    by_index = {}
    for el in arr:
        try:
            if not isinstance(el["tr"], str):
                raise ValueError
            by_index[_whole(el["i"])] = el["tr"]
        except (KeyError, TypeError, ValueError):
            die('Çeviri yanıtında geçersiz öğe ("i" ve "tr" gerekli): '
                + json.dumps(el, ensure_ascii=False)[:300])
    for k, s in enumerate(segs):
        s["tr"] = by_index.get(k, s["text"])
    return segs


# ------------------------------------------------------- speech and fitting

def wav_ms(path):
    info = _probe_json(["-of", "json", "-show_format", path]) or {}
    try:
        return int(float(info["format"]["duration"]) * 1000)
    except (KeyError, TypeError, ValueError):
        return 0


def _to_clip(src, out_wav):
    sh([tool("ffmpeg"), "-y", "-i", src, "-ar", str(SR), "-ac", "1", out_wav])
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
    mp3 = _fresh(".mp3")
    try:
        _post_json(url, {"text": text, "model_id": EL_MODEL,
                         "voice_settings": EL_SETTINGS},
                   "xi-api-key: " + key, ["content-type: application/json"],
                   out_file=mp3)
        usable = False
        if os.path.exists(mp3) and os.path.getsize(mp3) > 800:
            with open(mp3, "rb") as f:
                usable = f.read(1) not in (b"{", b"[")
        if not usable:
            head = ""
            if os.path.exists(mp3):
                with open(mp3, "rb") as f:
                    head = f.read().decode("utf-8", errors="ignore")[:200]
            if head:
                warn("   ⚠ ElevenLabs kullanılamadı → say'e düşülüyor: "
                     + _hidden(head, key))
            return False
        return _to_clip(mp3, out_wav)
    finally:
        _remove(mp3)


def _edge(text, out_wav, male):
    prog = find_program("edge-tts", [EDGE_BIN])
    if not prog:
        return False
    mp3 = _fresh(".mp3")
    try:
        # "--text=" keeps a text that starts with a hyphen from being an option
        sh([prog, "--voice", EDGE_VOICE["male" if male else "female"],
            "--text=" + text, "--write-media", mp3])
        if not os.path.exists(mp3) or os.path.getsize(mp3) <= 1500:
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


def say_wav(text, out_wav, male=False):
    engines = ([_eleven] if os.path.exists(EL_KEY_FILE) else []) + [_edge]
    for engine in engines:
        try:
            if engine(text, out_wav, male):
                return
        except (OSError, ValueError):
            pass  # a neural engine that cannot run or answers nonsense falls through
    base = _fresh("")
    cmd, raw = _local_voice(text, base)
    mid = base + ".wav"
    try:
        _, err, _ = sh(cmd)
        _, ferr, _ = sh([tool("ffmpeg"), "-y", "-i", raw, "-ar", str(SR),
                         "-ac", "1", mid])
        if not os.path.exists(mid):
            die("Seslendirme yapılamadı (%s ses dosyası üretmedi): %s"
                % (cmd[0], (err.strip() or ferr)[-300:]))
        if male:
            sh([tool("ffmpeg"), "-y", "-i", mid, "-af",
                "asetrate=%d*0.82,aresample=%d,atempo=1.2195" % (SR, SR), out_wav])
        else:
            shutil.move(mid, out_wav)
    finally:
        _remove(raw, mid)


def slot_of(segs, i):
    s = segs[i]
    if i + 1 < len(segs):
        slot = segs[i + 1]["start"] - s["start"]
    else:
        slot = s["end"] + 4000 - s["start"]
    return max(0, slot)


def fit_wav(src, dst, slot_ms):
    have = wav_ms(src)
    if slot_ms > 200 and have > slot_ms:
        tempo = min(have / slot_ms, 1.7)
        sh([tool("ffmpeg"), "-y", "-i", src, "-af", "atempo=%.3f" % tempo, dst])
        return min(wav_ms(dst), slot_ms + 120)
    shutil.move(src, dst)
    return have


# --------------------------------------------------- mixing and subtitles

# ffmpeg's expression parser refuses a sum of more than about 98 terms
# ("Invalid argument" / "Cannot allocate memory"), which a ten-minute talk
# easily reaches; longer sums are therefore nested in bracketed groups.
_SUM_GROUP = 64


def _sum(terms):
    while len(terms) > _SUM_GROUP:
        terms = ["(" + "+".join(terms[i:i + _SUM_GROUP]) + ")"
                 for i in range(0, len(terms), _SUM_GROUP)]
    return "+".join(terms)


def mix_graph(placed):
    """Filter graph that ducks the original sound under every placed clip.

    `placed` holds (start_ms, path, placed_ms) per clip, in segment order.
    """
    ranges = _sum(["between(t,%s,%s)" % (_sec(start), _sec(start + length))
                   for start, _, length in placed])
    parts = ["[0:a]volume=eval=frame:volume='if(gt(%s\\,0)\\,0.12\\,1.0)'[bg]" % ranges]
    for n, (start, _, _) in enumerate(placed):
        parts.append("[%d:a]adelay=%d|%d[d%d]" % (n + 1, start, start, n))
    parts.append("".join("[d%d]" % n for n in range(len(placed)))
                 + "amix=inputs=%d:normalize=0[dub]" % len(placed))
    parts.append("[bg][dub]amix=inputs=2:normalize=0[mix]")
    return ";".join(parts)


def dub(video, segs, voice, out_mp4, burn_srt=None):
    work = tempfile.mkdtemp(prefix="kvdub_")
    target = out_mp4 + ".tmp.mp4" if burn_srt else out_mp4
    try:
        # A result left by an earlier run must not pass for this run's.
        _remove(out_mp4, target)
        if not segs:
            sh([tool("ffmpeg"), "-y", "-i", video, "-c", "copy", out_mp4])
            return
        male = voice == "male"
        placed = []
        for i, s in enumerate(segs):
            raw = os.path.join(work, "r%d.wav" % i)
            fitted = os.path.join(work, "s%d.wav" % i)
            say_wav(s.get("tr") or s["text"], raw, male)
            if not os.path.exists(raw):
                die("Segment %d seslendirilemedi (ses klibi yok)." % (i + 1))
            placed.append((s["start"], fitted, fit_wav(raw, fitted, slot_of(segs, i))))
        args = [tool("ffmpeg"), "-y", "-i", video]
        for _, path, _ in placed:
            args += ["-i", path]
        args += ["-filter_complex", mix_graph(placed), "-map", "0:v", "-map", "[mix]",
                 "-c:v", "copy", "-c:a", "aac", "-shortest", target]
        _, err, _ = sh(args)
        if not os.path.exists(target):
            die("ffmpeg dublaj başarısız: " + err[-600:])
        if burn_srt:
            if _soft_subs(target, burn_srt, out_mp4):
                _remove(target)
            else:
                os.replace(target, out_mp4)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if burn_srt:
            _remove(target)


def _subtitle_count(video):
    info = _probe_json(["-select_streams", "s", "-show_entries", "stream=index",
                        "-of", "json", video]) or {}
    streams = info.get("streams")
    return len(streams) if isinstance(streams, list) else 0


def _soft_subs(video, srt, out_mp4):
    _remove(out_mp4)
    # the added track comes after the source's own subtitle tracks
    added = _subtitle_count(video)
    sh([tool("ffmpeg"), "-y", "-i", video, "-i", srt, "-map", "0", "-map", "1",
        "-c", "copy", "-c:s", "mov_text", "-metadata:s:s:%d" % added, "language=tur",
        out_mp4])
    return os.path.exists(out_mp4)


def _video_wh(video):
    info = _probe_json(["-select_streams", "v:0", "-show_entries", "stream=width,height",
                        "-of", "json", video]) or {}
    try:
        st = info["streams"][0]
        return int(st["width"]), int(st["height"])
    except (KeyError, IndexError, TypeError, ValueError):
        return 1080, 1920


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


_CAP_RENDER = r'''import json
import math
import sys

from PIL import Image, ImageDraw, ImageFont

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


def _burn_captions(video, segs, out_mp4):
    w, h = _video_wh(video)
    work = tempfile.mkdtemp(prefix="kvcap_")
    try:
        spec_path = os.path.join(work, "spec.json")
        render_path = os.path.join(work, "render.py")
        caps = [{"text": (s.get("tr") or s.get("text") or "").strip(),
                 "png": os.path.join(work, "c%d.png" % i)}
                for i, s in enumerate(segs)]
        _write_text(spec_path, json.dumps(caps, ensure_ascii=False))
        _write_text(render_path, _CAP_RENDER)
        py = find_program("python3", [PIL_PY]) or "python3"
        sh([py, render_path, str(w), str(h), spec_path])
        inputs, shown = [], []
        for i, (s, cap) in enumerate(zip(segs, caps)):
            if not os.path.exists(cap["png"]):
                continue
            inputs += ["-i", cap["png"]]
            shown.append((i, len(shown) + 1, s["start"], s["end"]))
        if not shown:
            return False
        filters, last = overlay_chain(shown, caption_margin(h))
        _remove(out_mp4)
        sh([tool("ffmpeg"), "-y", "-i", video] + inputs
           + ["-filter_complex", ";".join(filters), "-map", last, "-map", "0:a?",
              "-c:a", "copy", "-shortest", out_mp4])
        return os.path.exists(out_mp4)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def subtitle_only(video, tr_srt, segs, out_mp4):
    try:
        if _burn_captions(video, segs, out_mp4):
            return
    except (OSError, ValueError):
        pass  # the renderer or its files failing: the subtitle track still works
    warn("   (yakılmış altyazı yapılamadı → yumuşak altyazıya düşülüyor)")
    if not _soft_subs(video, tr_srt, out_mp4):
        die("ffmpeg altyazı ekleme başarısız")


# ---------------------------------------------------------------- the driver

class Stopped(BaseException):
    """The process was asked to stop; temporary files still get removed."""


def _stop(signum, frame):
    raise Stopped()


def _bad_model(model):
    seps = {"/", os.sep} | ({os.altsep} if os.altsep else set())
    return not model or ".." in model or any(c in model for c in seps)


def _parser():
    ap = argparse.ArgumentParser(prog="dub.py")
    ap.add_argument("video")
    ap.add_argument("--voice", choices=VOICES, default="female")
    ap.add_argument("--model", default="base")
    ap.add_argument("--burn", action="store_true")
    return ap


def run(args):
    if _bad_model(args.model):
        die('Geçersiz model adı: "%s" (yalnızca ad verilmeli, yol değil)' % args.model)
    # absolute, so that no name can be read as an option by ffmpeg & co.
    video = os.path.abspath(os.path.expanduser(args.video))
    if not os.path.exists(video):
        die("Video yok: " + video)
    stem = os.path.splitext(video)[0]

    progress("1/4 Konuşma yazıya dökülüyor (whisper)…")
    segs, lang = transcribe(video, args.model)
    raw = len(segs)
    segs = clean_segments(segs)
    orig_srt = stem + ".orijinal.srt"
    _write_text(orig_srt, build_srt(segs, "text"))
    progress("   ✓ %d konuşma segmenti (whisper %d→%d, müzik/tekrar elendi) · dil: %s → %s"
        % (len(segs), raw, len(segs), lang, orig_srt))
    if not segs:
        die("Konuşma bulunamadı (hepsi müzik/gürültü olabilir). Dublaj gereksiz.")

    progress("2/4 Türkçeye çevriliyor (Claude API)…")
    translate(segs, lang)
    tr_srt = stem + ".turkce.srt"
    _write_text(tr_srt, build_srt(segs, "tr"))
    progress("   ✓ → " + tr_srt)

    if args.voice == "altyazi":
        progress("3/3 Reels tarzı Türkçe altyazı yakılıyor (dublaj YOK, orijinal ses korunur)…")
        out = stem + ".altyazili.mp4"
        subtitle_only(video, tr_srt, segs, out)
        progress("   ✓ → " + out)
        progress("Bitti.")
        return

    voices = ["female", "male"] if args.voice == "both" else [args.voice]
    for voice in voices:
        progress("3-4/4 Seslendirme + dublaj (%s)…" % voice)
        out = "%s.dublaj-%s.mp4" % (stem, voice)
        dub(video, segs, voice, out, burn_srt=tr_srt if args.burn else None)
        progress("   ✓ → " + out)
    progress("Bitti.")


def main(argv=None):
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.reconfigure(encoding="utf-8", errors="replace")
        except (AttributeError, ValueError):
            pass
    args = _parser().parse_args(argv)
    signal.signal(signal.SIGTERM, _stop)
    try:
        run(args)
    except ToolStartError as e:
        die(str(e))
    except (Stopped, KeyboardInterrupt):
        die("Durduruldu.")
    except Exception as e:
        die("Beklenmeyen hata: %s: %s" % (type(e).__name__, e))


if __name__ == "__main__":
    main()
