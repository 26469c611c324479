"""What the pipeline knows about a video (ffprobe, read once), and
writing checked MP4 results: pictures and sounds that MP4 players take."""

import json
import os
import re

from . import programs
from .messages import die

# Pictures that MP4 players play as they are (codec → pixel formats);
# anything else is encoded to H.264.
PLAYABLE_PICTURE = {"h264": ("yuv420p", "yuvj420p"),
                    "hevc": ("yuv420p", "yuvj420p", "yuv420p10le")}
# Subtitle tracks that can become MP4 text tracks; bitmap ones cannot.
TEXT_SUBTITLES = ("mov_text", "subrip", "srt", "ass", "ssa", "webvtt", "text")


def seconds_text(ms):
    # Exact decimal form: float formatting would round 1.005 down.
    ms = int(ms)
    return "%d.%03d" % (ms // 1000, ms % 1000)


def probe_json(args):
    """ffprobe's JSON answer (the arguments after "-v error" come from the
    caller, the path last) and its last error line; None when there is no
    answer to read."""
    out, err, _ = programs.sh([programs.tool("ffprobe"), "-v", "error"] + args)
    try:
        data = json.loads(out)
    except ValueError:
        data = None
    return (data if isinstance(data, dict) else None), programs.last_error(err)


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


def source(video):
    if isinstance(video, Source):
        return video
    info, line = probe_json(["-show_format", "-show_streams", "-of", "json", video])
    return Source(video, info, line)


def read_source(video):
    """The video as the run needs it: readable, with a picture and with
    sound; otherwise the run ends here, before any work is done."""
    src = source(video)
    if not src.streams:
        die("Video okunamadı: %s%s" % (video, " (%s)" % src.problem if src.problem else ""))
    if not src.video:
        die("Videoda görüntü yok: " + video)
    if not src.audio:
        die("Videoda ses yok, çevrilecek konuşma bulunamadı: " + video)
    return src


def picture_args(src):
    """Codec options that carry each picture of `src` into MP4 as H.264 or
    HEVC: copied when players take it as it is, else encoded to H.264."""
    plans = []
    for n, st in enumerate(src.video):
        codec = st.get("codec_name")
        if st.get("pix_fmt") in PLAYABLE_PICTURE.get(codec, ()):
            # Apple's players take HEVC in MP4 only under the tag hvc1
            plans.append(["-c:v:%d" % n, "copy"]
                         + (["-tag:v:%d" % n, "hvc1"] if codec == "hevc" else []))
        else:
            plans.append(["-c:v:%d" % n, "libx264", "-preset:v:%d" % n, "veryfast",
                          "-pix_fmt:v:%d" % n, "yuv420p"])
    if all(p == ["-c:v:%d" % n, "copy"] for n, p in enumerate(plans)):
        return ["-c:v", "copy"]
    return [a for p in plans for a in p]


def sound_args(src):
    """Codec options that carry each sound of `src` into MP4: AAC copied,
    anything else (Vorbis, Opus, PCM, FLAC…) encoded to AAC."""
    if all(st.get("codec_name") == "aac" for st in src.audio):
        return ["-c:a", "copy"]
    args = []
    for n, st in enumerate(src.audio):
        args += ["-c:a:%d" % n, "copy" if st.get("codec_name") == "aac" else "aac"]
    return args


def check_video(path, ref, audio, subtitles=0):
    """(problem, the output read as a Source): problem is None when `path`
    is an MP4 of H.264/HEVC pictures, `audio` AAC sounds and `subtitles`
    text tracks that lasts about as long as `ref`, else what is wrong."""
    try:
        size = os.path.getsize(path)
    except OSError:
        return "çıktı dosyası oluşmadı", None
    if size == 0:
        return "çıktı dosyası boş", None
    out = source(path)
    if not out.streams:
        return "çıktı okunamıyor" + (" (%s)" % out.problem if out.problem else ""), out
    if not out.video or any(s.get("codec_name") not in PLAYABLE_PICTURE for s in out.video):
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


def write_mp4(args, part, ref, audio, subtitles=0):
    """Run ffmpeg with `args` and the output `part`, then check what it
    wrote; (problem, the output as a Source)."""
    rc, line = programs.ffmpeg(args + [part])
    if rc != 0:
        return line, None
    return check_video(part, ref, audio, subtitles)
