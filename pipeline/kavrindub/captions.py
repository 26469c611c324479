"""The subtitled copy: big Turkish captions drawn into the picture, the
video's own sound kept; a Turkish text track when they cannot be drawn.

The caption pictures follow one another in ONE picture stream (ffmpeg's
concat list, a transparent picture in the gaps) laid over the video by
one overlay: any number of captions costs two inputs, so a long video's
thousands of cues stay far below the open-files limit."""

import heapq
import json
import os
import shutil
import sys
import tempfile

from . import media, programs, settings
from .caption_render import NO_PILLOW
from .files import install, part_of, remove, write_text
from .messages import die, warn
from .mixing import add_subtitle_track

FALLBACK_WARNING = "   (yakılmış altyazı yapılamadı → yumuşak altyazıya düşülüyor)"

# Where this package is found (its folder's parent, or the zip application),
# for the renderer's Python to find it too.
_PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def caption_margin(h):
    return max(24, h * 9 // 100)


def caption_text(seg):
    return (seg.get("tr") or seg.get("text") or "").strip()


def caption_timeline(shown):
    """Which caption shows when: `shown` holds (index, from_ms, until_ms)
    per caption, and the answer is (from_ms, until_ms, index) pieces in
    time order, gaps left out.  Where captions overlap, the later one in
    the list is the one shown, as it would be drawn over the earlier."""
    starts = sorted((start, i, until) for i, start, until in shown)
    bounds = sorted({t for _, start, until in shown for t in (start, until)})
    on, pieces, k = [], [], 0
    for a, b in zip(bounds, bounds[1:]):
        while k < len(starts) and starts[k][0] <= a:
            _, i, until = starts[k]
            heapq.heappush(on, (-i, until))
            k += 1
        while on and on[0][1] <= a:
            heapq.heappop(on)  # only the top matters: one ended below it goes when it surfaces
        if not on:
            continue
        i = -on[0][0]
        if pieces and pieces[-1][2] == i and pieces[-1][1] == a:
            pieces[-1][1] = b
        else:
            pieces.append([a, b, i])
    return [tuple(p) for p in pieces]


def concat_list(pieces, picture, blank):
    """The caption stream as ffmpeg's concat list: `picture(index)` for each
    piece, `blank` in the gaps and after the last; time counted in ms."""
    lines = ["ffconcat version 1.0"]

    def entry(name, ms):
        lines.extend(["file " + name, "option framerate 1000"])
        if ms is not None:
            lines.append("duration " + media.seconds_text(ms))

    at = 0
    for start, until, i in pieces:
        if start > at:
            entry(blank, start - at)
        entry(picture(i), until - start)
        at = until
    entry(blank, None)
    return "\n".join(lines) + "\n"


def overlay_graph(margin):
    # Centred, its bottom edge `margin` above the frame's; nothing once the
    # caption stream has ended.
    return "[0:v][1:v]overlay=(W-w)/2:H-h-%d:eof_action=pass[v]" % margin


def run_renderer(w, h, spec, work):
    """Run the renderer with the preferred Python, else the first python3
    on the search path, else the Python running this pipeline (which may be
    the only one with Pillow).  It is a process of its own because the
    Python with Pillow need not be ours; it runs in the caption folder so
    that nothing in our working folder can stand in for its modules."""
    tried = set()
    for py in (programs.find_program("python3", [settings.PIL_PY]), sys.executable):
        if not py or os.path.realpath(py) in tried:
            continue
        tried.add(os.path.realpath(py))
        try:
            _, _, rc = programs.sh([py, "-m", __package__ + ".caption_render", str(w), str(h), spec],
                                   env={"PYTHONPATH": _PACKAGE_ROOT}, cwd=work)
        except programs.ToolStartError:
            continue
        if rc != NO_PILLOW:
            return


def burn_captions(video, segs, out_mp4):
    """`out_mp4` with the captions drawn into the picture: whether it was
    written (not when no caption picture could be made)."""
    src = media.source(video)
    w, h = src.picture_size()
    work = tempfile.mkdtemp(prefix="kvcap_")
    part = part_of(out_mp4)
    try:
        spec = os.path.join(work, "spec.json")
        caps = [{"text": caption_text(s), "png": os.path.join(work, "c%d.png" % i)}
                for i, s in enumerate(segs)]
        blank = os.path.join(work, "blank.png")
        write_text(spec, json.dumps(caps + [{"text": "", "png": blank}], ensure_ascii=False))
        run_renderer(w, h, spec, work)
        # a caption whose picture is missing is left out, the others still shown
        shown = [(i, s["start"], max(s["start"], s["end"]) + 1)  # the end is shown too
                 for i, (s, cap) in enumerate(zip(segs, caps)) if os.path.exists(cap["png"])]
        if not shown or not os.path.exists(blank):
            return False
        listing = os.path.join(work, "captions.ffconcat")
        write_text(listing, concat_list(caption_timeline(shown), lambda i: "c%d.png" % i, "blank.png"))
        # "-safe 0" lets the list set each picture's frame rate; it names our pictures only
        problem, _ = media.write_mp4(["-y", "-i", src.path, "-f", "concat", "-safe", "0", "-i", listing,
                                      "-filter_complex", overlay_graph(caption_margin(h)),
                                      "-map", "[v]", "-map", "0:a?"]
                                     + media.sound_args(src) + ["-shortest"],
                                     part, src, audio=len(src.audio))
        if problem is not None:
            return False
        install(part, out_mp4)
        return True
    finally:
        shutil.rmtree(work, ignore_errors=True)
        remove(part)


def subtitle_only(video, tr_srt, segs, out_mp4):
    src = media.source(video)
    try:
        if burn_captions(src, segs, out_mp4):
            return
    except (OSError, ValueError):
        pass  # the renderer or its files failing: the subtitle track still works
    warn(FALLBACK_WARNING)
    problem = add_subtitle_track(src, tr_srt, out_mp4)
    if problem is not None:
        die("ffmpeg altyazı ekleme başarısız: " + problem)
