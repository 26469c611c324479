"""The two web services are reached through curl: a JSON body from a
private file, the key header on curl's standard input so that it never
stands on a command line, fixed time limits."""

import json
import os
import tempfile

from . import files, programs, settings

CURL_TIMED_OUT = 28


def base_url(var, default):
    return (os.environ.get(var) or default).rstrip("/")


def net_limits():
    """(connect, translation, speech) limits in seconds.

    KAVRINVIDEO_NET_TIME_LIMIT shortens all three, for tests of a service
    that never answers; the values a user's run has are the fixed ones.
    """
    try:
        short = float(os.environ.get("KAVRINVIDEO_NET_TIME_LIMIT") or 0)
    except ValueError:
        short = 0
    if short > 0:
        return min(settings.CONNECT_LIMIT, short), short, short
    return settings.CONNECT_LIMIT, settings.TRANSLATION_LIMIT, settings.SPEECH_LIMIT


def shown(text, secret, limit=None):
    # Services may echo what they were sent; a key must not reach the log,
    # not even the part of it before a cut.
    if secret:
        text = text.replace(secret, "***")
    return text if limit is None else text[:limit]


def post_json(url, body_obj, key_header, extra_headers, limit, out_file=None, write_out=None):
    """POST a JSON body with curl within `limit` seconds; the key header
    travels on curl's stdin.  Returns the reply body (when not written to
    `out_file`; else what `write_out` asks curl to print, such as the HTTP
    status) and curl's exit status."""
    connect, _, _ = net_limits()
    fd, body = tempfile.mkstemp(prefix="kv_", suffix=".json")  # private: it holds the user's text
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as f:
            f.write(json.dumps(body_obj, ensure_ascii=False))
        args = [programs.tool("curl"), "-s", "--url", url, "-H", "@-",
                "--connect-timeout", "%g" % connect, "--max-time", "%g" % limit]
        for h in extra_headers:
            args += ["-H", h]
        args += ["--data-binary", "@" + body]
        if out_file:
            args += ["-o", out_file]
        if write_out:
            args += ["-w", write_out]
        out, _, rc = programs.sh(args, input=key_header + "\n")
        return out, rc
    finally:
        files.remove(body)
