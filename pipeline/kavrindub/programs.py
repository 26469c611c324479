"""Finding and running outside programs: always with an argument list,
never through a shell, never on our standard input, each one ended at
once when the run is stopped."""

import os
import re
import shutil
import subprocess

from .supervisor import CHILDREN, check_stop


class ToolStartError(OSError):
    """An outside program could not be started at all."""


class ProgramTimedOut(OSError):
    """An outside program ran past its time limit and was ended."""


def find_program(name, preferred=()):
    """Where a program is: the first of `preferred` that exists, else the
    one on the search path; None when there is none."""
    for path in preferred:
        if os.path.exists(path):
            return path
    return shutil.which(name)


def tool(name):
    # The search path decides: the shell puts the application's own programs
    # first (its whisper-cli), then the user's ~/.local/bin, then a fixed list
    # that already prefers /opt/homebrew/bin and /usr/local/bin to the
    # system's folders. A missing program is reported when it is started,
    # under its own name.
    return find_program(name) or name


def sh(args, input=None, limit=None, env=None, cwd=None):
    """Run a program and return (stdout, stderr, returncode).

    The program never inherits our standard input: only `input` reaches it
    (curl's key header), so nothing can wait on the terminal.  `env` adds
    to our environment; `cwd` is the folder it runs in.  After `limit` seconds it is ended and
    ProgramTimedOut raised.  A stop ends it at once and raises Stopped.
    """
    check_stop()
    try:
        p = subprocess.Popen(args, stdin=subprocess.DEVNULL if input is None else subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=None if env is None else dict(os.environ, **env), cwd=cwd)
    except OSError as e:
        raise ToolStartError("%s çalıştırılamadı: %s" % (args[0], e.strerror or e)) from None
    CHILDREN.live.add(p)
    try:
        if CHILDREN.halted:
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
        CHILDREN.live.discard(p)
    check_stop()
    return (out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), p.returncode)


# ffmpeg's summary lines after an error; the line before them says what happened.
_WRAP_UP = re.compile(r"(Conversion failed!|Error initializing (output stream|complex filters)"
                      r"|Could not write header for output file|Error opening output files?"
                      r"|Error while (opening encoder|filtering)|Invalid argument$)")
_LOG_TAG = re.compile(r"^(\[[^\]]* @ 0x[0-9a-fA-F]+\] )+")


def last_error(stderr):
    """The last line of ffmpeg's error output that says what went wrong."""
    lines = [_LOG_TAG.sub("", ln).strip() for ln in stderr.splitlines()]
    lines = [ln for ln in lines if ln]
    telling = [ln for ln in lines if not _WRAP_UP.match(ln)]
    return (telling or lines or [""])[-1]


def ffmpeg(args):
    """Run ffmpeg with only its errors on standard error; returns the exit
    status and the line that says what went wrong (empty when none)."""
    _, err, rc = sh([tool("ffmpeg"), "-v", "error"] + args)
    line = last_error(err)
    if rc != 0 and not line:
        line = "ffmpeg %d durumuyla bitti" % rc
    return rc, line
