"""The dubbed video: the voice clips mixed over the video's own sound,
ducked under every clip, the picture copied; optionally the Turkish
subtitles as a text track that players can switch on."""

import os
import shutil
import struct
import tempfile
import wave

from . import media, settings
from .files import install, part_of, remove, write_text
from .messages import die
from .speech import voice_segments
from .supervisor import check_stop

# ffmpeg's expression parser refuses a sum of more than about 98 terms
# ("Invalid argument" / "Cannot allocate memory"); longer sums are therefore
# nested in bracketed groups.
_SUM_GROUP = 64


def _sum(terms):
    while len(terms) > _SUM_GROUP:
        terms = ["(" + "+".join(terms[i:i + _SUM_GROUP]) + ")"
                 for i in range(0, len(terms), _SUM_GROUP)]
    return "+".join(terms)


def duck(ranges):
    sec = media.seconds_text
    return ("volume=eval=frame:volume='if(gt(%s\\,0)\\,0.12\\,1.0)'"
            % _sum(["between(t,%s,%s)" % (sec(a), sec(b)) for a, b in ranges]))


def _duck_chain(placed):
    """The background: the video's sound at 0.12 inside any clip's window.

    Up to MIX_INPUTS clips, one volume filter tests every window in each
    audio frame.  Beyond that, a chain of volume filters, each switched on
    only within its own stretch of time (timeline), tests just the windows
    that reach into its stretch: the same result without testing thousands
    of windows in every frame.
    """
    ranges = [(start, start + length) for start, _, length in placed]
    if len(ranges) <= settings.MIX_INPUTS:
        return "[0:a]" + duck(ranges) + "[bg]"
    ranges.sort()
    edges = [ranges[k][0] for k in range(0, len(ranges), settings.MIX_INPUTS)]
    filters = []
    for k, lo in enumerate(edges):
        hi = edges[k + 1] if k + 1 < len(edges) else None
        reach = [r for r in ranges if (hi is None or r[0] < hi) and (k == 0 or r[1] >= lo)]
        when = [c for c in ("gte(t\\,%s)" % media.seconds_text(lo) if k else None,
                            "lt(t\\,%s)" % media.seconds_text(hi) if hi is not None else None) if c]
        filters.append(duck(reach) + ":enable='%s'" % "*".join(when))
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
    return int(_f32(_f32(_f32(ms) * settings.SR) / 1000.0))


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
        if fmt != (settings.SR, 1, 2):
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
            track.setparams((1, 2, settings.SR, end, "NONE", "not compressed"))
            written = 0
            for at, path in clips:
                check_stop()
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


def mix(src, placed, part, work):
    """The dubbed video of `src` with the placed clips into `part`:
    (problem, the result as a Source)."""
    tracks = voice_lanes(placed, work) if len(placed) > settings.MIX_INPUTS else None
    voices = [path for _, path, _ in placed] if tracks is None else [p for _, p in tracks]
    args = ["-y", "-i", src.path]
    for path in voices:
        args += ["-i", path]
    graph = mix_graph(placed, tracks)
    if tracks is None:
        args += ["-filter_complex", graph]
    else:  # a long video's graph outgrows what one argument may hold (128 KiB)
        script = os.path.join(work, "mix.graph")
        write_text(script, graph)
        args += ["-filter_complex_script", script]
    args += ["-map", "0:V", "-map", "[mix]"]
    args += media.picture_args(src) + ["-c:a", "aac", "-shortest"]
    return media.write_mp4(args, part, src, audio=1)


def dub(video, segs, voice, out_mp4, subtitle_srt=None):
    """The dubbed video for one voice ("female" or "male") into `out_mp4`;
    with `subtitle_srt`, that file as its Turkish text track too."""
    src = media.source(video)
    part = part_of(out_mp4)
    work = tempfile.mkdtemp(prefix="kvdub_")
    try:
        if not segs:
            problem, _ = media.write_mp4(["-y", "-i", src.path, "-map", "0:V", "-map", "0:a?"]
                                         + media.picture_args(src) + media.sound_args(src), part, src,
                                         audio=len(src.audio))
            if problem:
                die("ffmpeg kopyalama başarısız: " + problem)
            install(part, out_mp4)
            return
        placed = voice_segments(segs, voice == "male", work)
        problem, mixed = mix(src, placed, part, work)
        if problem:
            die("ffmpeg dublaj başarısız: " + problem)
        # without its subtitle track the dubbed video is still the result
        if not (subtitle_srt and add_subtitle_track(mixed, subtitle_srt, out_mp4) is None):
            install(part, out_mp4)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        remove(part)


def add_subtitle_track(video, srt, out_mp4):
    """`video` with `srt` as a Turkish text track into `out_mp4`: None when
    done, else the problem.  Every picture, sound and text track of the
    video comes along, as MP4 can carry them."""
    src = media.source(video)
    texts = [s for s in src.subtitles if s.get("codec_name") in media.TEXT_SUBTITLES]
    kept = sorted(src.video + src.audio + texts, key=lambda s: s.get("index", 0))
    if len(kept) == len(src.streams):
        maps = ["-map", "0"]
    else:  # data tracks, cover pictures and bitmap subtitles have no place in MP4
        maps = [a for s in kept for a in ("-map", "0:%d" % s.get("index", 0))]
    convert = [a for a in (media.picture_args(src), media.sound_args(src))
               if a not in (["-c:v", "copy"], ["-c:a", "copy"])]
    part = part_of(out_mp4)
    try:
        problem, _ = media.write_mp4(["-y", "-i", src.path, "-i", srt] + maps
                                     + ["-map", "1", "-c", "copy", "-c:s", "mov_text",
                                        "-metadata:s:s:%d" % len(texts), "language=tur"]
                                     + [a for c in convert for a in c],
                                     part, src, audio=len(src.audio), subtitles=len(texts) + 1)
        if problem is None:
            install(part, out_mp4)
        return problem
    finally:
        remove(part)
