"""SubRip subtitle text: times, blocks, cues and the one form a cue's text
takes when the pipeline writes it (one line, no control characters)."""

import re

from . import settings

# Bounded runs of digits: an hour or millisecond field of thousands of
# digits is no time, and costs nothing to refuse.
_TIME = r"(\d{2,9}:\d{2}:\d{2},\d{1,9})"
TIMING = re.compile(r"(?<!\d)" + _TIME + r"\s*-->\s*" + _TIME + r"(?!\d)")

# Control characters other than the tab; line breaks are split off before.
_CONTROL = re.compile("[\x00-\x08\x0a-\x1f\x7f-\x9f]")


def ts_to_ms(ts):
    h, m, rest = ts.split(":")
    s, ms = rest.split(",")
    return ((int(h) * 60 + int(m)) * 60 + int(s)) * 1000 + int(ms)


def ms_to_ts(ms):
    ms = int(ms)
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms % 3600000 // 60000,
                                    ms % 60000 // 1000, ms % 1000)


def blocks(text):
    """The blocks of an SRT text, each as its non-blank lines.  A line of
    white space only (spaces, tabs, no-break spaces…) separates blocks as
    an empty one does; every kind of line break counts."""
    block = []
    for line in text.splitlines():
        if line.strip():
            block.append(line)
        elif block:
            yield block
            block = []
    if block:
        yield block


def timing_line(lines):
    """Which line holds the timing: the first if it has "-->", else the
    second if that has it (the first being the cue number), else the first."""
    if "-->" not in lines[0] and len(lines) > 1 and "-->" in lines[1]:
        return 1
    return 0


def cue(lines, at):
    """The cue of a block whose timing is lines[at]: None when that line
    holds no timing."""
    m = TIMING.search(lines[at])
    if not m:
        return None
    return {"start": ts_to_ms(m.group(1)), "end": ts_to_ms(m.group(2)),
            "text": cue_text(" ".join(lines[at + 1:]))}


def parse_srt(text):
    """Every cue of a transcript; blocks without a timing are skipped."""
    cues = []
    for lines in blocks(text):
        if len(lines) >= 2:
            c = cue(lines, timing_line(lines))
            if c is not None:
                cues.append(c)
    return cues


def build_srt(segs, key="text"):
    lines = []
    for n, s in enumerate(segs, 1):
        lines += [str(n), ms_to_ts(s["start"]) + " --> " + ms_to_ts(s["end"]),
                  s[key], ""]
    return "\n".join(lines)


def cue_text(text):
    """A cue's text as it is written: its lines (any kind of line break)
    joined by single spaces, control characters other than the tab left
    out, the ends trimmed.  So no text can split a cue or add one."""
    lines = [_CONTROL.sub("", line) for line in text.splitlines()]
    return " ".join(line for line in lines if line.strip()).strip()


def text_problem(text):
    """Why a cleaned cue text cannot be written to a file that reads back
    (in Turkish), or None."""
    if len(text) > settings.SRT_MAX_LINE:
        return "çok uzun (%d karakter; en çok %d)" % (len(text), settings.SRT_MAX_LINE)
    try:
        text.encode("utf-8")
    except UnicodeEncodeError as e:
        return "UTF-8 olarak yazılamayan bir karakter içeriyor (U+%04X)" % ord(text[e.start])
    return None
