"""What a run tells: progress lines on standard output, warnings and the
failure on standard error, and the one result line that ends a
successful run (the shell turns every other output line into progress)."""

import json
import os
import sys
import threading


class _Held(threading.local):
    """Warnings and failures of work done on a helper thread, held back so
    that they come out in the order of the work, not of its finishing."""
    lines = None


_HELD = _Held()

# Every warning this run has printed, for the result line: the shell shows
# standard error only when a run fails.
_WARNINGS = []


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
    _WARNINGS.append(line.strip())


def held_back(fn, item):
    """fn(item) with its warnings and failure kept: (value, lines, failure)."""
    _HELD.lines = []
    try:
        return fn(item), _HELD.lines, None
    except Failure as f:
        return None, _HELD.lines, str(f)
    finally:
        _HELD.lines = None


def shown_path(path):
    """A path as text that any JSON reader takes: a name that is not UTF-8
    (old cameras, archives) keeps its readable part."""
    return os.fsencode(path).decode("utf-8", "replace")


# A review's cue: its timing and texts, and, when the lines were measured,
# how its voice fits its slot (seconds, the speed the mix will need, whether
# that is within what it may apply) and the characters sent for speech.
SEGMENT_FIELDS = ("start", "end", "text", "tr", "slot", "clip", "speed", "fits", "chars")


def result(outputs, segments=None):
    """The run's last line: what it wrote, in order, and the warnings (each
    once); for a review also the cues that voicing would use."""
    body = {"outputs": [shown_path(p) for p in outputs],
            "warnings": list(dict.fromkeys(_WARNINGS))}
    if segments is not None:
        body["segments"] = [{k: s[k] for k in SEGMENT_FIELDS if k in s} for s in segments]
    print(json.dumps({"result": body}, ensure_ascii=False), flush=True)


def answer(**fields):
    """A result line for a question that needs no work."""
    print(json.dumps({"result": fields}, ensure_ascii=False), flush=True)
